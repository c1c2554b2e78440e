/*
 * Drives a channel on a real event loop and checks what its handlers and tasks were told. Slots
 * are linked left to right with recording handlers, channel work is posted to the loop thread, and
 * the test thread waits on one shared signal before it reads the results. A test that adds slots
 * first waits for the channel's setup. Destroying a channel from the test thread is finished by a
 * task on the loop, so an empty RunOnLoop follows as a barrier: it returns after that task, while
 * the handlers on the test's stack still exist.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/thread.h>
#include <zyl/io/channel.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "channel_test_support.h"

namespace {

using io_test::IoLibraryTest;
using io_test::LoopPtr;
using io_test::NewLoop;
using io_test::RunOnLoop;
using io_test::Signal;
using io_test::TestChannel;
using io_test::TestHandler;

// An arbitrary non-zero code. The shut-down test passes it first and 4243 second, so the recorded
// value tells which call counted.
constexpr int kFirstError = 4242;

// Gives each test a loop whose thread already runs, so a channel's setup completes without further
// steps.
class ChannelTest : public IoLibraryTest {
 protected:
  void SetUp() override {
    IoLibraryTest::SetUp();
    loop = NewLoop();
    ASSERT_EQ(zyl_event_loop_run(loop.get()), 0);
  }
  // Undoes SetUp in reverse: the loop goes before the base fixture's own tear-down.
  void TearDown() override {
    loop.reset();
    IoLibraryTest::TearDown();
  }

  // Slots with one handler each, left to right.
  std::vector<zyl_channel_slot*> AddSlots(zyl_channel* channel, const std::vector<TestHandler*>& handlers) {
    std::vector<zyl_channel_slot*> slots;
    // The work is done on the loop thread, and RunOnLoop returns only afterwards, so the vector
    // captured by reference is complete when it is returned.
    RunOnLoop(loop.get(), [&] {
      for (TestHandler* handler : handlers) {
        zyl_channel_slot* slot = zyl_channel_slot_new(channel);
        // The first slot made becomes the channel's first by its creation; only the later ones
        // have to be linked in at the right end.
        if (!slots.empty()) zyl_channel_slot_insert_end(channel, slot);
        zyl_channel_slot_set_handler(slot, &handler->handler);
        slots.push_back(slot);
      }
    });
    return slots;
  }

  // Shared by the channel, the handlers and the task probes of a test, so one Wait can watch any
  // of their counters.
  Signal signal;
  LoopPtr loop;
};

// The bytes must fit the capacity the pool grants, which is 16384 at most. The caller owns the
// message until a send succeeds; after a failed send it must release it.
zyl_io_message* MessageOf(zyl_channel* channel, const std::string& bytes) {
  zyl_io_message* message = zyl_channel_acquire_message_from_pool(channel, ZYL_IO_MESSAGE_APPLICATION_DATA, bytes.size());
  std::memcpy(message->message_data.buffer, bytes.data(), bytes.size());
  message->message_data.len = bytes.size();
  return message;
}

// Counts how its task was called and on which thread. The task holds a pointer to the probe, so
// the probe must stay at its address until the task has run or been cancelled.
struct ChannelTaskProbe {
  zyl_channel_task task;
  Signal* signal = nullptr;
  int ran = 0;
  int cancelled = 0;
  zyl_thread_id_t thread = 0;
  static void Run(zyl_channel_task*, void* arg, zyl_task_status status) {
    auto* self = static_cast<ChannelTaskProbe*>(arg);
    // The count and the thread change in one update, so a waiter that sees the count also sees the
    // matching thread.
    self->signal->Update([&] {
      (status == ZYL_TASK_STATUS_CANCELED ? self->cancelled : self->ran)++;
      self->thread = zyl_thread_current_thread_id();
    });
  }
  explicit ChannelTaskProbe(Signal* signal_in) : signal(signal_in) {
    zyl_channel_task_init(&task, Run, this, "probe");
  }
};

// Each handler must see its read side close before its write side, and both steps must carry 4242,
// the error of the first call, not the 4243 of the second.
TEST_F(ChannelTest, ShutdownRunsReadLeftToRightThenWriteRightToLeftWithTheFirstError) {
  TestChannel test(loop.get(), &signal, false);
  ASSERT_TRUE(test.WaitForSetup());
  TestHandler a(&signal), b(&signal), c(&signal);
  AddSlots(test.channel, {&a, &b, &c});
  EXPECT_EQ(zyl_channel_shutdown(test.channel, kFirstError), 0);
  EXPECT_EQ(zyl_channel_shutdown(test.channel, kFirstError + 1), 0);  // already pending: ignored
  ASSERT_TRUE(test.WaitForShutdown());
  EXPECT_EQ(test.shutdown_error, kFirstError);
  using Steps = std::vector<std::pair<int, int>>;
  EXPECT_EQ(a.shutdowns, (Steps{{ZYL_CHANNEL_DIR_READ, kFirstError}, {ZYL_CHANNEL_DIR_WRITE, kFirstError}}));
  EXPECT_EQ(c.shutdowns, (Steps{{ZYL_CHANNEL_DIR_READ, kFirstError}, {ZYL_CHANNEL_DIR_WRITE, kFirstError}}));
  EXPECT_EQ(zyl_channel_get_state(test.channel), ZYL_CHANNEL_SHUT_DOWN);
  // A call after completion is accepted too, but must not report again. The empty task gives
  // anything it queued time to run before the calls are counted.
  EXPECT_EQ(zyl_channel_shutdown(test.channel, 1), 0);
  RunOnLoop(loop.get(), [] {});
  EXPECT_EQ(test.shutdown_calls, 1);

  zyl_channel_destroy(test.channel);  // from this thread: deleted by a task on the loop
  RunOnLoop(loop.get(), [] {});
  for (TestHandler* handler : {&a, &b, &c}) EXPECT_EQ(handler->destroyed, 1);
}

TEST_F(ChannelTest, TasksRunOnTheLoopAndAfterShutdownAtOnceAsCancelled) {
  TestChannel test(loop.get(), &signal, false);
  ASSERT_TRUE(test.WaitForSetup());
  TestHandler only(&signal);
  AddSlots(test.channel, {&only});

  ChannelTaskProbe now(&signal);
  zyl_channel_schedule_task_now(test.channel, &now.task);  // from another thread
  ASSERT_TRUE(signal.Wait([&] { return now.ran == 1; }));
  // The probe was scheduled here but recorded another thread: the loop's.
  EXPECT_NE(now.thread, zyl_thread_current_thread_id());

  // A future task handed over from another thread waits on the loop; shut-down cancels it once.
  ChannelTaskProbe later(&signal);
  uint64_t clock_now = 0;
  zyl_channel_current_clock_time(test.channel, &clock_now);
  // One hour ahead in nanoseconds, so the task cannot come due during the test and only a
  // cancellation can call it.
  zyl_channel_schedule_task_future(test.channel, &later.task, clock_now + 3600ULL * 1000000000ULL);
  RunOnLoop(loop.get(), [] {});
  EXPECT_EQ(later.ran + later.cancelled, 0);
  zyl_channel_shutdown(test.channel, 0);
  ASSERT_TRUE(test.WaitForShutdown());
  EXPECT_EQ(later.cancelled, 1);

  ChannelTaskProbe after(&signal);
  // A channel that has shut down queues nothing: the callback has returned before this call does,
  // so the counters can be read without waiting.
  zyl_channel_schedule_task_now(test.channel, &after.task);
  EXPECT_EQ(after.cancelled, 1);  // already, on this thread
  EXPECT_EQ(after.thread, zyl_thread_current_thread_id());
  zyl_channel_destroy(test.channel);
  RunOnLoop(loop.get(), [] {});
  // Destroying the channel must not call the task a second time.
  EXPECT_EQ(later.cancelled + later.ran, 1);
}

// Follows one window through its life: it starts at 10, a send of 11 bytes is refused, a send of
// 10 brings it to 0, and increments of 5 and 3 reopen it to 8.
TEST_F(ChannelTest, ReadWindowsHoldBackReadsAndTravelLeftInBatches) {
  TestChannel test(loop.get(), &signal, true);
  ASSERT_TRUE(test.WaitForSetup());
  TestHandler left(&signal), right(&signal, 10);
  std::vector<zyl_channel_slot*> slots = AddSlots(test.channel, {&left, &right});
  RunOnLoop(loop.get(), [] {});  // the window update task applies the initial window
  RunOnLoop(loop.get(), [&] {
    EXPECT_EQ(zyl_channel_slot_downstream_read_window(slots[0]), 10u);
    zyl_io_message* too_big = MessageOf(test.channel, std::string(11, 'x'));
    // A refused send leaves the window as it was and the message with the sender, hence the
    // release below.
    EXPECT_EQ(zyl_channel_slot_send_message(slots[0], too_big, ZYL_CHANNEL_DIR_READ), -1);
    EXPECT_EQ(zyl_last_error(), ZYL_IO_CHANNEL_READ_WOULD_EXCEED_WINDOW);
    EXPECT_EQ(zyl_channel_slot_downstream_read_window(slots[0]), 10u);
    zyl_mem_release(too_big->allocator, too_big);
    // From here the right handler owns the message and releases it after recording the bytes.
    EXPECT_EQ(zyl_channel_slot_send_message(slots[0], MessageOf(test.channel, std::string(10, 'y')), ZYL_CHANNEL_DIR_READ), 0);
    EXPECT_EQ(zyl_channel_slot_downstream_read_window(slots[0]), 0u);
    // Both increments happen within one loop task, before the window update task can run, so they
    // reach the left handler as a single 8.
    zyl_channel_slot_increment_read_window(slots[1], 5);
    zyl_channel_slot_increment_read_window(slots[1], 3);
  });
  RunOnLoop(loop.get(), [] {});
  EXPECT_EQ(right.received, std::string(10, 'y'));
  EXPECT_EQ(left.increments, (std::vector<size_t>{10, 8}));  // the initial window, then one batch
  RunOnLoop(loop.get(), [&] { EXPECT_EQ(zyl_channel_slot_downstream_read_window(slots[0]), 8u); });
  zyl_channel_shutdown(test.channel, 0);
  ASSERT_TRUE(test.WaitForShutdown());
  zyl_channel_destroy(test.channel);
  RunOnLoop(loop.get(), [] {});
}

// The right handler asks for a window of 1, yet 15 bytes pass and the left handler hears of no
// increment, because this channel was made with back-pressure off.
TEST_F(ChannelTest, WithoutBackPressureTheWindowIsUnlimited) {
  TestChannel test(loop.get(), &signal, false);
  ASSERT_TRUE(test.WaitForSetup());
  TestHandler left(&signal), right(&signal, 1);
  std::vector<zyl_channel_slot*> slots = AddSlots(test.channel, {&left, &right});
  RunOnLoop(loop.get(), [&] {
    EXPECT_EQ(zyl_channel_slot_downstream_read_window(slots[0]), SIZE_MAX);
    zyl_channel_slot_increment_read_window(slots[1], 100);
    EXPECT_EQ(zyl_channel_slot_send_message(slots[0], MessageOf(test.channel, "longer than one"), ZYL_CHANNEL_DIR_READ), 0);
  });
  RunOnLoop(loop.get(), [] {});
  EXPECT_TRUE(left.increments.empty());

  // A channel may go without a shut-down: its handlers still go once, its waiting task is
  // called once, cancelled, before the channel's memory goes.
  ChannelTaskProbe waiting(&signal);
  RunOnLoop(loop.get(), [&] {
    uint64_t now = 0;
    zyl_channel_current_clock_time(test.channel, &now);
    zyl_channel_schedule_task_future(test.channel, &waiting.task, now + 3600ULL * 1000000000ULL);
  });
  zyl_channel_destroy(test.channel);
  RunOnLoop(loop.get(), [] {});
  EXPECT_EQ(left.destroyed + right.destroyed, 2);
  EXPECT_EQ(waiting.cancelled, 1);
  EXPECT_EQ(waiting.ran, 0);
}

TEST_F(ChannelTest, PoolMessagesAreSizedByTheRequestAndTheUpstreamOverhead) {
  TestChannel test(loop.get(), &signal, false);
  ASSERT_TRUE(test.WaitForSetup());
  // The left handler claims 100 bytes of each message for itself; the writer to its right has to
  // leave that room.
  TestHandler small_overhead(&signal, SIZE_MAX, 100), writer(&signal);
  std::vector<zyl_channel_slot*> slots = AddSlots(test.channel, {&small_overhead, &writer});
  RunOnLoop(loop.get(), [&] {
    // Requests up to 16384 are granted exactly, and a larger one is cut rather than refused: 20000
    // yields 16384. Callers must therefore look at the capacity.
    struct Case {
      size_t requested;
      size_t capacity;
    } cases[] = {{100, 100}, {128, 128}, {129, 129}, {20000, 16384}};
    for (const Case& c : cases) {
      zyl_io_message* message = zyl_channel_acquire_message_from_pool(test.channel, ZYL_IO_MESSAGE_APPLICATION_DATA, c.requested);
      ASSERT_NE(message, nullptr);
      EXPECT_EQ(message->message_data.capacity, c.capacity) << c.requested;
      EXPECT_EQ(message->message_data.len, 0u);
      EXPECT_EQ(message->owning_channel, test.channel);
      zyl_mem_release(message->allocator, message);
    }
    EXPECT_EQ(zyl_channel_acquire_message_from_pool(test.channel, static_cast<zyl_io_message_type>(7), 10), nullptr);
    EXPECT_EQ(zyl_last_error(), ZYL_IO_CHANNEL_UNKNOWN_MESSAGE_TYPE);
    zyl_io_message* largest = zyl_channel_slot_acquire_max_message_for_write(slots[1]);
    // The largest message, less what the handlers to the left need: 16384 - 100 = 16284.
    EXPECT_EQ(largest->message_data.capacity, 16384u - 100u);
    zyl_mem_release(largest->allocator, largest);
  });
  zyl_channel_destroy(test.channel);
  RunOnLoop(loop.get(), [] {});

  TestChannel heavy(loop.get(), &signal, false);
  ASSERT_TRUE(heavy.WaitForSetup());
  // An overhead as large as the biggest message leaves no room for data, so the acquire fails
  // instead of returning an empty message.
  TestHandler full_overhead(&signal, SIZE_MAX, 16384), end(&signal);
  std::vector<zyl_channel_slot*> heavy_slots = AddSlots(heavy.channel, {&full_overhead, &end});
  RunOnLoop(loop.get(), [&] {
    EXPECT_EQ(zyl_channel_slot_acquire_max_message_for_write(heavy_slots[1]), nullptr);
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
  });
  zyl_channel_destroy(heavy.channel);
  RunOnLoop(loop.get(), [] {});
}

TEST_F(ChannelTest, RemovingTheFirstSlotMakesTheNextOneFirstWithoutOverhead) {
  TestChannel test(loop.get(), &signal, false);
  ASSERT_TRUE(test.WaitForSetup());
  TestHandler a(&signal, SIZE_MAX, 10), b(&signal, SIZE_MAX, 20), c(&signal, SIZE_MAX, 30);
  std::vector<zyl_channel_slot*> slots = AddSlots(test.channel, {&a, &b, &c});
  RunOnLoop(loop.get(), [&] {
    // The overhead is the sum over the slots to the left, 10 + 20, and not the slot's own 30,
    // which happens to be equal. Once the first slot is gone, only b's 20 remains.
    EXPECT_EQ(zyl_channel_slot_upstream_message_overhead(slots[2]), 30u);
    zyl_channel_slot_remove(slots[0]);
    EXPECT_EQ(zyl_channel_get_first_slot(test.channel), slots[1]);
    EXPECT_EQ(zyl_channel_slot_upstream_message_overhead(slots[1]), 0u);
    EXPECT_EQ(zyl_channel_slot_upstream_message_overhead(slots[2]), 20u);
  });
  EXPECT_EQ(a.destroyed, 1);
  zyl_channel_destroy(test.channel);
  RunOnLoop(loop.get(), [] {});
  // The removed handler was already destroyed with its slot; the channel destroys just the two
  // that are left.
  EXPECT_EQ(a.destroyed + b.destroyed + c.destroyed, 3);
}

// Covers a loop that dies before the channel was ever set up. Both callbacks must still come, once
// and as failures, or their owners would wait forever.
TEST_F(ChannelTest, DestroyingTheLoopFirstCancelsTheSetupAndEveryQueuedTaskOnce) {
  LoopPtr idle = NewLoop();  // never runs: everything waits in its queue
  TestChannel test(idle.get(), &signal, true);
  ChannelTaskProbe queued(&signal);
  zyl_channel_schedule_task_now(test.channel, &queued.task);
  zyl_channel_destroy(test.channel);  // the setup task still holds the channel
  idle.reset();
  // Setup reports -1 here, which also differs from the initial 1 that means no callback came.
  EXPECT_EQ(test.setup_error, -1);
  EXPECT_EQ(queued.cancelled, 1);
  EXPECT_EQ(queued.ran, 0);
}

}  // namespace

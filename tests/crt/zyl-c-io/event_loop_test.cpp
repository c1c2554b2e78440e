/*
 * Checks event loops and loop groups from outside: how many loops a group makes, how it picks one,
 * when a loop wakes and how long it waits, and that a task is called once whether it runs or is
 * cancelled. Timing and wake-ups are read from captured trace log lines, because the loop offers
 * no other view of them. Where real time or chance would decide the outcome, a frozen clock, a
 * fixed random draw or loops without threads take their place.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/system_info.h>
#include <zyl/common/thread.h>
#include <zyl/common/task_scheduler.h>
#include <zyl/io/event_loop.h>

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "io_test_support.h"

namespace {

using io_test::CapturingLogger;
using io_test::IoLibraryTest;
using io_test::LoopPtr;
using io_test::NewLoop;
using io_test::RunOnLoop;
using io_test::RecordingTask;
using io_test::Signal;

// Loop clocks and task times count in nanoseconds.
constexpr uint64_t kSecond = 1000000000ULL;

// Atomic because the loop thread reads it through FakeClock while a test computes task times from
// it. It starts at 1000 seconds and is not advanced.
std::atomic<uint64_t> fake_now{1000 * kSecond};
int FakeClock(uint64_t* now) {
  *now = fake_now.load();
  return 0;
}

class EventLoopTest : public IoLibraryTest {};

// The name is asked for on the loop thread itself, so pthread_self is the thread under test.
std::string ThreadNameOfLoop(zyl_event_loop* loop) {
  char name[32] = {};
  RunOnLoop(loop, [&] { pthread_getname_np(pthread_self(), name, sizeof(name)); });
  return name;
}

TEST_F(EventLoopTest, DefaultGroupSizeFollowsTheProcessorCount) {
  const size_t processors = zyl_system_info_processor_count();
  zyl_event_loop_group* automatic = zyl_event_loop_group_new_default(zyl_default_allocator(), 0, nullptr);
  ASSERT_NE(automatic, nullptr);
  // Half the processors, rounded down, but at least one loop: 8 give 4, 5 give 2 and 1 gives 1.
  EXPECT_EQ(zyl_event_loop_group_get_loop_count(automatic), processors > 1 ? processors / 2 : 1);
  zyl_event_loop_group_release(automatic);

  zyl_event_loop_group* three = zyl_event_loop_group_new_default(zyl_default_allocator(), 3, nullptr);
  ASSERT_EQ(zyl_event_loop_group_get_loop_count(three), 3u);
  // Valid indexes are 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(zyl_event_loop_group_get_loop_at(three, 3), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_INDEX);
  zyl_event_loop_group_release(three);
}

// Linux thread names hold 15 characters and a terminator. "ZylEventLoop 99" is exactly 15; the
// hundredth loop would need 16, so it goes without its number.
TEST_F(EventLoopTest, LoopThreadsCarryTheirNumberWhileItFitsFifteenCharacters) {
  zyl_event_loop_group* group = zyl_event_loop_group_new_default(zyl_default_allocator(), 100, nullptr);
  ASSERT_EQ(zyl_event_loop_group_get_loop_count(group), 100u);
  EXPECT_EQ(ThreadNameOfLoop(zyl_event_loop_group_get_loop_at(group, 0)), "ZylEventLoop 1");
  EXPECT_EQ(ThreadNameOfLoop(zyl_event_loop_group_get_loop_at(group, 98)), "ZylEventLoop 99");
  EXPECT_EQ(ThreadNameOfLoop(zyl_event_loop_group_get_loop_at(group, 99)), "ZylEventLoop");
  zyl_event_loop_group_release(group);
}

// Loops that never run a thread, so their load words stay as a test sets them.
const zyl_event_loop_vtable kIdleLoopVtable = {
    [](zyl_event_loop* loop) {
      zyl_event_loop_clean_up_base(loop);
      delete loop;
    },
    [](zyl_event_loop*) { return 0; },
    [](zyl_event_loop*) { return 0; },
    [](zyl_event_loop*) { return 0; },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](zyl_event_loop*) { return false; },
};

// The group calls this once per loop it needs. The first function of the vtable deletes the loop
// again when the group lets go of it.
zyl_event_loop* NewIdleLoop(zyl_allocator* alloc, const zyl_event_loop_options* options, void*) {
  auto* loop = new zyl_event_loop;
  zyl_event_loop_init_base(loop, alloc, options->clock);
  loop->vtable = &kIdleLoopVtable;
  return loop;
}

// Both 16-bit halves of this value pick a candidate: the low half the first, the high half the
// second.
uint32_t drawn_value = 0;
int FixedDraw(uint32_t* output) {
  *output = drawn_value;
  return 0;
}

// Sets the load together with the flush time, since a load with an old flush time would be
// ignored. The flush time is in whole seconds, hence the division.
void SetLoad(zyl_event_loop* loop, size_t load) {
  uint64_t now = 0;
  zyl_high_res_clock_get_ticks(&now);
  loop->next_flush_time = now / kSecond + 100;  // a recent flush: the load counts
  loop->current_load_factor = load;
}

// The third case draws loops 1 and 2 with loads 9 and 7, so loop 2 wins although the idle loop 0
// was not drawn. In the fourth, 3 and 4 wrap to loops 0 and 1, and load 3 beats 5.
TEST_F(EventLoopTest, NextLoopIsTheLessLoadedOfTwoDrawsAndTheSecondOnATie) {
  zyl_event_loop_group* group = zyl_event_loop_group_new(
      zyl_default_allocator(), zyl_high_res_clock_get_ticks, 3, 0, false, NewIdleLoop, nullptr, nullptr);
  ASSERT_NE(group, nullptr);
  zyl_event_loop* loops[3];
  for (size_t i = 0; i < 3; ++i) loops[i] = zyl_event_loop_group_get_loop_at(group, i);
  zyl_event_loop_group_set_random_source(FixedDraw);

  struct Case {
    uint32_t draw;
    size_t loads[3];
    zyl_event_loop* expected;
  } cases[] = {
      {(1u << 16) | 0u, {5, 5, 0}, loops[1]},  // tie: the second candidate
      {(1u << 16) | 0u, {4, 5, 0}, loops[0]},
      {(2u << 16) | 1u, {0, 9, 7}, loops[2]},
      {(4u << 16) | 3u, {5, 3, 9}, loops[1]},  // indexes wrap around the count
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < 3; ++i) SetLoad(loops[i], c.loads[i]);
    drawn_value = c.draw;
    EXPECT_EQ(zyl_event_loop_group_get_next_loop(group), c.expected) << c.draw;
  }
  // A loop that has not flushed for over ten seconds is idle whatever it last measured.
  SetLoad(loops[0], 100);
  // Long past, so the load of 100 no longer counts and loop 0 wins against a load of 1.
  loops[0]->next_flush_time = 1;
  SetLoad(loops[1], 1);
  drawn_value = (1u << 16) | 0u;
  EXPECT_EQ(zyl_event_loop_group_get_next_loop(group), loops[0]);
  // The random source is shared by all groups, so it is put back before another test draws from
  // it.
  zyl_event_loop_group_set_random_source(nullptr);
  zyl_event_loop_group_release(group);

  zyl_event_loop_group* single = zyl_event_loop_group_new(
      zyl_default_allocator(), zyl_high_res_clock_get_ticks, 1, 0, false, NewIdleLoop, nullptr, nullptr);
  EXPECT_EQ(zyl_event_loop_group_get_next_loop(single), zyl_event_loop_group_get_loop_at(single, 0));
  zyl_event_loop_group_release(single);
}

TEST_F(EventLoopTest, TenCrossThreadTasksCostOneWakeUpAndRunInOrder) {
  CapturingLogger log(ZYL_LL_TRACE);
  LoopPtr loop = NewLoop();
  ASSERT_EQ(zyl_event_loop_run(loop.get()), 0);

  Signal signal;
  bool release = false;
  bool blocked = false;
  RecordingTask blocker;
  blocker.signal = &signal;
  // Holds the loop thread inside a task, so the ten tasks below must gather in the cross-thread
  // queue.
  blocker.on_run = [&](zyl_task_status) {
    signal.Update([&] { blocked = true; });
    signal.Wait([&] { return release; });
  };
  zyl_event_loop_schedule_task_now(loop.get(), &blocker.task);
  ASSERT_TRUE(signal.Wait([&] { return blocked; }));

  // Drops the wake-up that scheduling the blocker caused, so the count below starts from zero.
  log.Clear();
  std::vector<int> order;
  RecordingTask tasks[10];
  for (int i = 0; i < 10; ++i) {
    tasks[i].signal = &signal;
    tasks[i].on_run = [&order, i](zyl_task_status) { order.push_back(i); };
    zyl_event_loop_schedule_task_now(loop.get(), &tasks[i].task);
  }
  // The first task finds the queue empty and wakes the loop; the other nine join a queue that
  // already has a wake-up on its way.
  EXPECT_EQ(log.Count("Waking up event-loop thread"), 1u);
  signal.Update([&] { release = true; });
  ASSERT_TRUE(signal.Wait([&] { return tasks[9].ran == 1; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(log.Count("Waking up event-loop thread"), 1u);
}

TEST_F(EventLoopTest, WaitsUntilTheNextTaskInWholeMilliseconds) {
  CapturingLogger log(ZYL_LL_TRACE);
  LoopPtr loop = NewLoop(FakeClock);  // the fake clock never moves: timed tasks stay queued
  ASSERT_EQ(zyl_event_loop_run(loop.get()), 0);
  // With no timed task, the loop waits this long at most.
  ASSERT_TRUE(log.WaitFor("waiting for a maximum of 100000 ms"));

  Signal signal;
  RecordingTask later;
  later.signal = &signal;
  // 5 seconds and 999999 nanoseconds are 5000.999999 ms, and the part below a millisecond is
  // dropped, giving 5000.
  zyl_event_loop_schedule_task_future(loop.get(), &later.task, fake_now + 5 * kSecond + 999999);
  EXPECT_TRUE(log.WaitFor("using timeout of 5000."));

  // A task that schedules another for now leaves the loop nothing to wait for.
  RecordingTask follower;
  follower.signal = &signal;
  RecordingTask first;
  first.signal = &signal;
  first.on_run = [&](zyl_task_status) {
    zyl_event_loop_schedule_task_now(loop.get(), &follower.task);
  };
  zyl_event_loop_schedule_task_now(loop.get(), &first.task);
  EXPECT_TRUE(log.WaitFor("using timeout of 0."));
  ASSERT_TRUE(signal.Wait([&] { return follower.ran == 1; }));

  // Destroying the loop cancels the task that never came due, once.
  loop.reset();
  EXPECT_EQ(later.ran, 0);
  EXPECT_EQ(later.cancelled, 1);
}

// Destroying must repeat until nothing is left: the second task queues a new one while it is being
// cancelled, and that one has to be cancelled as well.
TEST_F(EventLoopTest, DestroyCancelsEveryQueuedTaskOnceIncludingTasksTheyQueue) {
  LoopPtr loop = NewLoop();  // never run: every task waits in the cross-thread queue
  zyl_event_loop* raw = loop.get();
  Signal signal;
  RecordingTask tasks[3];
  RecordingTask scheduled_while_cancelled;
  scheduled_while_cancelled.signal = &signal;
  for (RecordingTask& task : tasks) {
    task.signal = &signal;
    zyl_event_loop_schedule_task_now(raw, &task.task);
  }
  tasks[1].on_run = [&](zyl_task_status status) {
    EXPECT_EQ(status, ZYL_TASK_STATUS_CANCELED);
    EXPECT_TRUE(zyl_event_loop_thread_is_callers_thread(raw));  // destroy acts as the loop
    zyl_event_loop_schedule_task_future(raw, &scheduled_while_cancelled.task, 1);
  };
  EXPECT_EQ(zyl_event_loop_stop(raw), 0);  // stopping a loop that never ran is harmless
  loop.reset();
  for (RecordingTask& task : tasks) {
    EXPECT_EQ(task.ran, 0);
    EXPECT_EQ(task.cancelled, 1);
  }
  EXPECT_EQ(scheduled_while_cancelled.cancelled, 1);
}

TEST_F(EventLoopTest, StopTwiceThenRunAgain) {
  LoopPtr loop = NewLoop();
  ASSERT_EQ(zyl_event_loop_run(loop.get()), 0);
  EXPECT_EQ(zyl_event_loop_stop(loop.get()), 0);
  // A second stop before the thread has ended must succeed too; the wait that follows sees the
  // thread out, which brings the managed count to 0.
  EXPECT_EQ(zyl_event_loop_stop(loop.get()), 0);
  EXPECT_EQ(zyl_event_loop_wait_for_stop_completion(loop.get()), 0);
  EXPECT_EQ(zyl_managed_threads_count(), 0u);
  // With its thread gone, the loop no longer takes any caller for its own.
  EXPECT_FALSE(zyl_event_loop_thread_is_callers_thread(loop.get()));

  ASSERT_EQ(zyl_event_loop_run(loop.get()), 0);
  EXPECT_EQ(zyl_managed_threads_count(), 1u);
  bool on_loop = false;
  RunOnLoop(loop.get(), [&] { on_loop = zyl_event_loop_thread_is_callers_thread(loop.get()); });
  EXPECT_TRUE(on_loop);
}

TEST_F(EventLoopTest, CancelledTimedTaskRunsOnceWithTheCancelledStatus) {
  LoopPtr loop = NewLoop();
  ASSERT_EQ(zyl_event_loop_run(loop.get()), 0);
  Signal signal;
  RecordingTask timed;
  timed.signal = &signal;
  // Scheduling and cancelling in the same loop task leaves the hour-long delay no part in the
  // result.
  RunOnLoop(loop.get(), [&] {
    uint64_t now = 0;
    zyl_event_loop_current_clock_time(loop.get(), &now);
    zyl_event_loop_schedule_task_future(loop.get(), &timed.task, now + 3600 * kSecond);
    zyl_event_loop_cancel_task(loop.get(), &timed.task);
  });
  EXPECT_EQ(timed.cancelled, 1);
  loop.reset();
  // The loop must have forgotten the task: destroying it may not cancel it again.
  EXPECT_EQ(timed.cancelled, 1);
  EXPECT_EQ(timed.ran, 0);
}

struct RemovalCounter {
  static void OnRemoved(zyl_event_loop_local_object* object) {
    ++static_cast<RemovalCounter*>(object->object)->removed;
  }
  int removed = 0;
};

TEST_F(EventLoopTest, LocalObjectsAreReplacedAndDroppedWithTheirCallbacks) {
  LoopPtr loop = NewLoop();
  // Only the address of the key identifies the entry; its value is not used.
  static int key;
  RemovalCounter first_counter, second_counter;
  zyl_event_loop_local_object first = {&key, &first_counter, RemovalCounter::OnRemoved};
  zyl_event_loop_local_object second = {&key, &second_counter, RemovalCounter::OnRemoved};
  zyl_event_loop_local_object found{};
  EXPECT_EQ(zyl_event_loop_fetch_local_object(loop.get(), &key, &found), -1);
  ASSERT_EQ(zyl_event_loop_put_local_object(loop.get(), &first), 0);
  ASSERT_EQ(zyl_event_loop_put_local_object(loop.get(), &second), 0);
  // Storing under the same key pushes out the first object, and its callback has run by the time
  // the call returns.
  EXPECT_EQ(first_counter.removed, 1);
  ASSERT_EQ(zyl_event_loop_fetch_local_object(loop.get(), &key, &found), 0);
  EXPECT_EQ(found.object, &second_counter);
  // The loop drops what it still holds, here while the second object and its counter are alive.
  loop.reset();
  EXPECT_EQ(second_counter.removed, 1);
}

}  // namespace

/*
 * Tests launching, joining, naming, pinning and exit callbacks of library threads, then managed
 * threads and the call-once helper. Worker functions write what they see into a record owned by
 * the test, which reads it only after the join, so that record needs no lock. Log lines go through
 * a mutex instead, since a worker may log while the test runs. Processor groups, the installed
 * logger, the managed join timeout and release_threads outlive a single test, so each test that
 * changes one either puts it back at its end or sets it before use.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/common/thread.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A logger for the C interface that keeps formatted lines in memory. The embedded zyl_logger
// points at this object's own vtable and back at the object, so it must stay in place for as long
// as it is installed.
struct RecordingLogger {
  static int Log(zyl_logger* logger, zyl_log_level, zyl_log_subject_t, const char* format, ...) {
    // vsnprintf cuts a message to 255 characters plus the terminator; an ending lost that way
    // can't be found by Has.
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    auto* self = static_cast<RecordingLogger*>(logger->p_impl);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->lines.push_back(line);
    return 0;
  }
  // Reports the trace level, so a caller that asks for the level first has no reason to drop a
  // line.
  static zyl_log_level Level(zyl_logger*, zyl_log_subject_t) { return ZYL_LL_TRACE; }
  static void CleanUp(zyl_logger*) {}

  // Compares only the end of each line, so whatever stands before the message text doesn't matter.
  bool Has(const std::string& tail) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& line : lines) {
      // The size test comes first because the subtraction is unsigned and would wrap for a line
      // shorter than the tail.
      if (line.size() >= tail.size() &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    }
    return false;
  }

  zyl_logger_vtable vtable{Log, Level, CleanUp, nullptr};
  zyl_logger logger{&vtable, nullptr, this};
  std::mutex mutex;
  std::vector<std::string> lines;
};

struct Observed {
  std::string name;
  zyl_thread_id_t id = 0;
  // Starts at 1, which is neither success nor failure, so a worker that never stored a result
  // fails the check against 0.
  int at_exit_result = 1;
  std::vector<char> order;
};

void AppendA(void* data) { static_cast<Observed*>(data)->order.push_back('A'); }
void AppendB(void* data) { static_cast<Observed*>(data)->order.push_back('B'); }

// Runs on the launched thread. The callbacks run after this function returns, last registered
// first, so registering A, then B, then pushing F gives the order F, B, A.
void Observe(void* data) {
  auto* observed = static_cast<Observed*>(data);
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  observed->name = name;
  observed->id = zyl_thread_current_thread_id();
  zyl_thread_current_at_exit(AppendA, observed);
  observed->at_exit_result = zyl_thread_current_at_exit(AppendB, observed);
  observed->order.push_back('F');
}

TEST(RuntimeThreadTest, ManualThreadRunsNamedAndRunsAtExitCallbacksInReverse) {
  zyl_thread thread;
  zyl_thread_init(&thread, zyl_default_allocator());
  EXPECT_EQ(zyl_thread_join(&thread), 0);  // never launched: nothing to wait for
  zyl_thread_options options = *zyl_default_thread_options();
  EXPECT_LT(options.cpu_id, 0);
  EXPECT_EQ(options.join_strategy, ZYL_TJS_MANUAL);
  options.name = zyl_byte_cursor_from_c_str("event-loop-thread-number-one");
  Observed observed;
  ASSERT_EQ(zyl_thread_launch(&thread, Observe, &observed, &options), 0);
  EXPECT_EQ(thread.detach_state, ZYL_THREAD_JOINABLE);
  EXPECT_NE(thread.thread_id, 0u);
  EXPECT_EQ(zyl_thread_join(&thread), 0);
  EXPECT_EQ(zyl_thread_join(&thread), 0);  // twice: no second wait
  EXPECT_EQ(thread.detach_state, ZYL_THREAD_JOIN_COMPLETED);
  zyl_thread_clean_up(&thread);
  EXPECT_EQ(observed.name, "event-loop-thre");  // cut to the 15 bytes Linux keeps
  // The id is still read after the clean-up, so clean-up has to leave thread_id in place.
  EXPECT_EQ(observed.id, thread.thread_id);
  EXPECT_EQ(observed.at_exit_result, 0);
  EXPECT_EQ(observed.order, (std::vector<char>{'F', 'B', 'A'}));
  EXPECT_NE(observed.id, zyl_thread_current_thread_id());
}

TEST(RuntimeThreadTest, AtExitOnAForeignThreadIsRefused) {
  // Clears the last error so that a code left by earlier work can't satisfy the check below.
  zyl_reset_error();
  EXPECT_EQ(zyl_thread_current_at_exit(AppendA, nullptr), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_THREAD_NOT_JOINABLE);
}

TEST(RuntimeThreadTest, ProcessorIdsMapOntoGroups) {
  // An id counts through the groups in order: with sizes 4 and 4, id 5 is 5 - 4 = 1 in group 1.
  // Ids past the last processor, such as 9 of 8 or 2 of 2, fall back to group 0, number 0.
  const struct Case {
    std::vector<uint32_t> groups;
    int32_t cpu_id;
    uint16_t group;
    uint32_t number;
  } cases[] = {
      {{8}, 3, 0, 3}, {{4, 4}, 5, 1, 1}, {{4, 4}, 9, 0, 0}, {{4, 4}, 4, 1, 0}, {{2}, 2, 0, 0},
  };
  for (const Case& c : cases) {
    zyl_thread_set_processor_groups(c.groups.data(), c.groups.size());
    // 99 appears in no expected result, so both outputs must really be written, even for the
    // fallback.
    uint16_t group = 99;
    uint32_t number = 99;
    zyl_thread_map_cpu_id(c.cpu_id, &group, &number);
    EXPECT_EQ(group, c.group) << c.cpu_id;
    EXPECT_EQ(number, c.number) << c.cpu_id;
  }
  zyl_thread_set_processor_groups(nullptr, 0);
}

TEST(RuntimeThreadTest, PinningIsLoggedAndNeverFailsTheLaunch) {
  RecordingLogger recording;
  zyl_logger_set(&recording.logger);
  const uint32_t eight[] = {8};
  zyl_thread_set_processor_groups(eight, 1);
  zyl_thread thread;
  zyl_thread_init(&thread, zyl_default_allocator());
  zyl_thread_options options = *zyl_default_thread_options();
  // With one group of eight, id 3 stays in group 0 and its mask is 1 << 3 = 8, the number expected
  // in the log.
  options.cpu_id = 3;
  Observed observed;
  ASSERT_EQ(zyl_thread_launch(&thread, Observe, &observed, &options), 0);
  zyl_thread_join(&thread);
  zyl_thread_clean_up(&thread);
  // The recorder is a local, so it is uninstalled before it goes away, and after the join, when
  // the worker can no longer log.
  zyl_logger_set(nullptr);
  zyl_thread_set_processor_groups(nullptr, 0);
  EXPECT_TRUE(
      recording.Has("cpu affinity of cpu_id 3 was specified, attempting to honor the value."));
  EXPECT_TRUE(recording.Has(": computed mask 8 on group 0."));
  // This machine may have fewer processors: either outcome is logged, the thread ran anyway.
  EXPECT_TRUE(recording.Has("pthread_setaffinity_np() result 1.") ||
              recording.Has("pthread_setaffinity_np() result 0."));
  EXPECT_EQ(observed.order.front(), 'F');
}

// Shared by the managed tests; each sets it to false before launching, or its workers would finish
// at once.
std::atomic<bool> release_threads{false};

void WaitForRelease(void*) {
  while (!release_threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(ManagedThreadTest, JoinAllWaitsForEveryManagedThread) {
  // The count covers the whole process, so the checks compare against what was there at the start.
  const size_t baseline = zyl_managed_threads_count();
  release_threads = false;
  zyl_thread_options options = *zyl_default_thread_options();
  options.join_strategy = ZYL_TJS_MANAGED;
  for (int i = 0; i < 5; ++i) {
    // This struct goes out of scope while its thread still runs, which works because a managed
    // thread's handle is not kept here.
    zyl_thread thread;
    zyl_thread_init(&thread, zyl_default_allocator());
    ASSERT_EQ(zyl_thread_launch(&thread, WaitForRelease, nullptr, &options), 0);
    EXPECT_EQ(thread.detach_state, ZYL_THREAD_MANAGED);
    EXPECT_EQ(thread.thread_handle, pthread_t{});  // the library holds it
    // Returns while the worker is still held back; if it waited, the test would hang, since the
    // release comes later.
    EXPECT_EQ(zyl_thread_join(&thread), 0);        // the owner never joins a managed thread
  }
  EXPECT_EQ(zyl_managed_threads_count(), baseline + 5);
  // The delay keeps the five workers running when the join starts, so it has to block.
  std::thread releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    release_threads = true;
  });
  EXPECT_EQ(zyl_thread_join_all_managed(), 0);
  releaser.join();
  EXPECT_EQ(zyl_managed_threads_count(), baseline);
  EXPECT_EQ(zyl_thread_join_all_managed(), 0);  // nothing left: at once
}

TEST(ManagedThreadTest, JoinAllGivesUpAfterItsTimeout) {
  const size_t baseline = zyl_managed_threads_count();
  release_threads = false;
  zyl_thread_options options = *zyl_default_thread_options();
  options.join_strategy = ZYL_TJS_MANAGED;
  zyl_thread thread;
  zyl_thread_init(&thread, zyl_default_allocator());
  ASSERT_EQ(zyl_thread_launch(&thread, WaitForRelease, nullptr, &options), 0);
  // 50,000,000 ns is 50 ms; the check below asks for 45 ms to leave some slack.
  zyl_thread_set_managed_join_timeout_ns(50000000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(zyl_thread_join_all_managed(), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  EXPECT_EQ(zyl_managed_threads_count(), baseline + 1);
  // The worker sees the flag at its next poll. With the timeout set to 0 the join is expected to
  // wait for it, not to give up at once.
  release_threads = true;
  zyl_thread_set_managed_join_timeout_ns(0);
  EXPECT_EQ(zyl_thread_join_all_managed(), 0);
  EXPECT_EQ(zyl_managed_threads_count(), baseline);
}

TEST(RuntimeThreadTest, CallOnceRunsOnceAcrossThreads) {
  zyl_thread_once once = ZYL_THREAD_ONCE_STATIC_INIT;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      zyl_thread_call_once(
          &once,
          [](void* counter) {
            // Holds the first call open while other threads arrive; one that returned early would
            // read 0 below.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++*static_cast<std::atomic<int>*>(counter);
          },
          &calls);
      EXPECT_EQ(calls.load(), 1);  // nobody returns before the function has run
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace

/*
 * Checks the semaphore, the reader-writer lock and the executor with real threads. Promises and
 * atomics put the threads into a known order before the checks, and every started thread or task
 * is joined or waited for before its results are finally compared. Short sleeps appear where
 * something must not happen: they give a wrong implementation time to show itself, but a slow
 * machine cannot make a correct one fail there.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/core/utils/threading/executor.h"
#include "sdk/core/utils/threading/reader_writer_lock.h"
#include "sdk/core/utils/threading/semaphore.h"

namespace Zyl::Utils::Threading {
namespace {

using namespace std::chrono_literals;

// Waits (with a generous bound, asserting no duration) until the condition holds.
template <typename Condition>
bool Eventually(Condition condition) {
  // 2000 tries with 5 ms between them bound the wait at roughly ten seconds.
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(SemaphoreTest, CountNeverExceedsItsMaximum) {
  Semaphore semaphore(0, 1);
  semaphore.Release();
  semaphore.Release();  // already at the maximum
  // Takes the one release that was counted, so the count is 0 again and the waiter below has to
  // block.
  semaphore.WaitOne();
  std::atomic<bool> passed{false};
  std::thread waiter([&] {
    semaphore.WaitOne();
    passed = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(passed);  // the second release was not counted
  semaphore.Release();
  waiter.join();
  EXPECT_TRUE(passed);
}

TEST(ReaderWriterLockTest, WritersWaitForReadersAndLaterReadersWaitForWriters) {
  ReaderWriterLock lock;
  // Two readers inside at once.
  lock.LockReader();
  // The first promise tells that the second reader holds the lock; the other keeps it inside until
  // the test lets it go.
  std::promise<void> secondInside;
  std::promise<void> releaseSecond;
  std::thread second([&] {
    ReaderLockGuard guard(lock);
    secondInside.set_value();
    releaseSecond.get_future().wait();
  });
  secondInside.get_future().wait();

  std::atomic<bool> writerIn{false};
  std::atomic<bool> lateReaderIn{false};
  std::thread writer([&] {
    WriterLockGuard guard(lock);
    writerIn = true;
    // Holding the lock for a while gives the late reader a chance to slip in if the lock were
    // wrong.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(lateReaderIn);  // the reader that came after the writer is still out
  });
  // WriterActive is already true while the writer still waits for the readers, as the writerIn
  // check below shows. Waiting for it makes sure that the late reader arrives after the writer.
  ASSERT_TRUE(Eventually([&] { return lock.WriterActive(); }));
  std::thread lateReader([&] {
    ReaderLockGuard guard(lock);
    EXPECT_TRUE(writerIn);
    lateReaderIn = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(writerIn);
  EXPECT_FALSE(lateReaderIn);

  lock.UnlockReader();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(writerIn);  // one reader is still inside
  releaseSecond.set_value();
  second.join();
  writer.join();
  lateReader.join();
  EXPECT_TRUE(lateReaderIn);
  EXPECT_FALSE(lock.WriterActive());
}

TEST(ReaderWriterLockTest, ManyThreadsNeverOverlapAWriter) {
  ReaderWriterLock lock;
  // A plain int on purpose of the test: the lock is its only protection, so lost updates would
  // show in the final sum.
  int value = 0;  // read under the reader side, written under the writer side
  std::atomic<int> readersInside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Over 300 rounds this holds exactly 60 times for each t, which gives the expected 6 * 60
        // = 360.
        if ((i + t) % 5 == 0) {
          ReaderLockGuard guard(lock);
          // Several threads may upgrade at the same time. If each kept its reader side while
          // waiting for the writer side, they would wait for each other forever.
          guard.UpgradeToWriter();
          if (readersInside != 0) overlap = true;
          ++value;
        } else {
          ReaderLockGuard guard(lock);
          ++readersInside;
          volatile int seen = value;
          (void)seen;
          --readersInside;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(value, 6 * 60);
}

TEST(DefaultExecutorTest, DestructionWaitsForRunningTasks) {
  std::atomic<int> finished{0};
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  {
    DefaultExecutor executor;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(executor.SubmitToThread([&, go] {
        go.wait();
        ++finished;
      }));
    }
    // Tasks that end at once are detached and leave the table.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(executor.Submit([&] { ++finished; }));
    ASSERT_TRUE(Eventually([&] { return finished == 20; }));
    // Must happen before the executor goes out of scope, since its destructor waits for the three
    // blocked tasks. The counter and the future are declared outside the block and outlive them.
    release.set_value();
  }
  EXPECT_EQ(finished, 23);
}

TEST(DefaultExecutorTest, StoppingRefusesTasksAndASecondStopReturnsAtOnce) {
  std::atomic<bool> ran{false};
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::atomic<bool> blockedDone{false};
  {
    DefaultExecutor executor;
    ASSERT_TRUE(executor.SubmitToThread([go, &blockedDone] {
      go.wait();
      blockedDone = true;
    }));
    // Returns although the first task is still blocked: that task is released only further down,
    // so a stop that waited for it without end would hang here.
    executor.WaitUntilStopped();
    executor.WaitUntilStopped();
    EXPECT_FALSE(executor.SubmitToThread([&] { ran = true; }));
    release.set_value();  // the destructor joins the task that was running at the stop
  }
  EXPECT_TRUE(blockedDone);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace Zyl::Utils::Threading

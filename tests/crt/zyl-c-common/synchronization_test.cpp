/*
 * Tests reference counts, timed and predicate waits, reader-writer locks and repeated library
 * start and stop, mostly with real threads. Helper threads are joined before the locals they
 * capture go out of scope, and flags shared without a lock are atomic. Timing checks rely on lower
 * bounds, which a slow machine cannot break, and use upper bounds only with a wide margin. The
 * wait tests share a fixture that supplies a fresh mutex and condition variable for each test.
 */
#include <zyl/common/clock.h>
#include <zyl/common/common_library.h>
#include <zyl/common/condition_variable.h>
#include <zyl/common/error.h>
#include <zyl/common/mutex.h>
#include <zyl/common/ref_count.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// A failed clock read is recorded with EXPECT, since ASSERT returns without a value and cannot be
// used in a function that returns one.
uint64_t NowNs() {
  uint64_t now = 0;
  EXPECT_EQ(zyl_high_res_clock_get_ticks(&now), 0);
  return now;
}

TEST(RefCountTest, DestroysOnceWhenTheLastReferenceGoes) {
  int destroyed = 0;
  zyl_ref_count count;
  // The count starts at 1 for the creator: acquire makes it 2, the releases return 1 and then 0,
  // and only the step to 0 calls the destructor callback.
  zyl_ref_count_init(&count, &destroyed, [](void* owner) { ++*static_cast<int*>(owner); });
  EXPECT_EQ(zyl_ref_count_acquire(&count), &destroyed);
  EXPECT_EQ(zyl_ref_count_release(&count), 1u);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(zyl_ref_count_release(&count), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCountTest, ConcurrentAcquireAndReleaseBalance) {
  // Atomic because the callback runs on whichever thread drops the last reference.
  std::atomic<int> destroyed{0};
  zyl_ref_count count;
  zyl_ref_count_init(&count, &destroyed,
                     [](void* owner) { ++*static_cast<std::atomic<int>*>(owner); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        zyl_ref_count_acquire(&count);
        zyl_ref_count_release(&count);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The creator's reference keeps the count at 1 or more through all 40000 acquire and release
  // pairs, so an early destruction here would mean a lost update.
  EXPECT_EQ(destroyed.load(), 0);
  zyl_ref_count_release(&count);
  EXPECT_EQ(destroyed.load(), 1);
}

class ConditionVariableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zyl_mutex_init(&mutex), 0);
    ASSERT_EQ(zyl_condition_variable_init(&cv), 0);
  }
  void TearDown() override {
    // Torn down in the reverse order of SetUp. No thread may still be using either object, so each
    // test joins its helpers before it ends.
    zyl_condition_variable_clean_up(&cv);
    zyl_mutex_clean_up(&mutex);
  }
  zyl_mutex mutex;
  zyl_condition_variable cv;
};

TEST_F(ConditionVariableTest, TimedWaitsFloorToWholeMilliseconds) {
  zyl_mutex_lock(&mutex);
  uint64_t start = NowNs();
  zyl_reset_error();
  // 999999 ns divided by 1000000 gives 0 whole milliseconds, while the 25000000 ns below are
  // exactly 25, so flooring takes nothing from that wait. A timed-out wait returns with the mutex
  // held again, hence the single unlock at the end.
  EXPECT_EQ(zyl_condition_variable_wait_for(&cv, &mutex, 999999), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_COND_VARIABLE_TIMED_OUT);
  const uint64_t below_a_milli = NowNs() - start;
  start = NowNs();
  EXPECT_EQ(zyl_condition_variable_wait_for(&cv, &mutex, 25000000), -1);
  EXPECT_GE(NowNs() - start, 25000000u);
  zyl_mutex_unlock(&mutex);
  // A wait under 1 ms is a zero wait: it times out at once. Only a generous ceiling is checked
  // (a loaded machine may deschedule the thread for tens of milliseconds); the lower bound above
  // is the part no load can break.
  EXPECT_LT(below_a_milli, 1000000000u);
}

TEST_F(ConditionVariableTest, PredicateWaitKeepsOneDeadlineAcrossWakeUps) {
  bool ready = false;
  std::atomic<bool> stop{false};
  // A neighbour that keeps waking the waiter without making the predicate true.
  std::thread nagger([&] {
    while (!stop) {
      // At one notification every 5 ms, the 60 ms wait sees about a dozen wake-ups. After each one
      // the predicate is still false, and the wait must go on with only the time that remains.
      zyl_condition_variable_notify_all(&cv);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  zyl_mutex_lock(&mutex);
  const uint64_t start = NowNs();
  auto pred = [](void* flag) { return *static_cast<bool*>(flag); };
  EXPECT_EQ(zyl_condition_variable_wait_for_pred(&cv, &mutex, 60000000, pred, &ready), -1);
  // Read before the unlock and the join, so the helper's last sleep is not counted as waiting
  // time.
  const uint64_t waited = NowNs() - start;
  zyl_mutex_unlock(&mutex);
  stop = true;
  nagger.join();
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_COND_VARIABLE_TIMED_OUT);
  EXPECT_GE(waited, 60000000u);
  EXPECT_LT(waited, 2000000000u);  // restarting the timeout on each wake-up would never end
}

TEST_F(ConditionVariableTest, PredicateWaitReturnsOnceTheConditionHolds) {
  bool ready = false;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    zyl_mutex_lock(&mutex);
    // The flag is a plain bool, so it may only be written under the mutex that the waiter holds
    // when it evaluates the predicate.
    ready = true;
    zyl_mutex_unlock(&mutex);
    zyl_condition_variable_notify_one(&cv);
  });
  zyl_mutex_lock(&mutex);
  auto pred = [](void* flag) { return *static_cast<bool*>(flag); };
  // The predicate has to be tested before the first sleep: if the setter has already finished, its
  // notification is gone and no other will come.
  EXPECT_EQ(zyl_condition_variable_wait_pred(&cv, &mutex, pred, &ready), 0);
  EXPECT_TRUE(ready);
  zyl_mutex_unlock(&mutex);
  setter.join();
}

TEST(ReaderWriterLockTest, ReadersShareAndWritersExclude) {
  zyl_rw_lock lock;
  ASSERT_EQ(zyl_rw_lock_init(&lock), 0);
  ASSERT_EQ(zyl_rw_lock_rlock(&lock), 0);
  std::atomic<bool> second_reader{false};
  std::thread reader([&] {
    zyl_rw_lock_rlock(&lock);
    second_reader = true;
    zyl_rw_lock_runlock(&lock);
  });
  // This thread still holds its read lock here, so the join would hang if a second reader were
  // shut out.
  reader.join();
  EXPECT_TRUE(second_reader);
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    zyl_rw_lock_wlock(&lock);
    wrote = true;
    zyl_rw_lock_wunlock(&lock);
  });
  // Gives the writer time to reach the lock. If it starts late, the flag is still false, so load
  // cannot make the check below fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(wrote);
  zyl_rw_lock_runlock(&lock);
  writer.join();
  EXPECT_TRUE(wrote);
  zyl_rw_lock_clean_up(&lock);
}

TEST(CommonLibraryTest, SecondInitDoesNothingMore) {
  zyl_common_library_init(nullptr);
  zyl_common_library_init(nullptr);
  EXPECT_STREQ(zyl_error_name(ZYL_ERROR_INVALID_DATE_STR), "ZYL_ERROR_INVALID_DATE_STR");
  // Starts are not counted: one clean-up undoes both of them, and the error name is gone at once.
  zyl_common_library_clean_up();
  EXPECT_STREQ(zyl_error_name(ZYL_ERROR_INVALID_DATE_STR), "Unknown Error Code");
  zyl_common_library_clean_up();  // a clean-up without start does nothing
}

}  // namespace

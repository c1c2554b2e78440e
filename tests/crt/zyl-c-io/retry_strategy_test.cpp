/*
 * Drives the exponential back-off and token-bucket retry strategies against a real event loop
 * without waiting out the delays. The loop reads a clock with an adjustable offset; a test
 * schedules a retry, pushes the offset forward by an hour and pokes the loop so that the due task
 * runs. Callbacks come on the loop thread and report through a shared Signal, on which the test
 * thread waits. Tokens are acquired from a strategy and released before it.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/clock.h>
#include <zyl/io/event_loop.h>
#include <zyl/io/retry_strategy.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "io_test_support.h"

namespace {

using io_test::CapturingLogger;
using io_test::IoLibraryTest;
using io_test::RecordingTask;
using io_test::Signal;

// An hour is far beyond the longest back-off configured here, one second, so a single jump is
// enough to make a wait expire. The product, 3.6e12, needs 64-bit arithmetic.
constexpr uint64_t kHourNs = 3600ULL * 1000000000ULL;

// The loop's clock: the real one plus a jump the test makes, so back-off waits pass at once.
std::atomic<uint64_t> clock_offset{0};
// The offset is atomic because the loop reads it while the test thread adds to it. It is only ever
// increased, so the jumps of one test carry over to the next and time does not run backwards.
int JumpingClock(uint64_t* now) {
  zyl_high_res_clock_get_ticks(now);
  *now += clock_offset.load();
  return 0;
}

// Adapts the default loop constructor to the factory signature the group expects; the user data is
// not needed.
zyl_event_loop* NewLoop(zyl_allocator* alloc, const zyl_event_loop_options* options, void*) {
  return zyl_event_loop_new_default_with_options(alloc, options);
}

class RetryStrategyTest : public IoLibraryTest {
 protected:
  void SetUp() override {
    IoLibraryTest::SetUp();
    // One loop is enough and also required: Retry pokes the loop at index 0, which helps only if
    // the back-off task waits on that same loop.
    group = zyl_event_loop_group_new(zyl_default_allocator(), JumpingClock, 1, 0, false, NewLoop,
                                     nullptr, nullptr);
    ASSERT_NE(group, nullptr);
    backoff.el_group = group;
    backoff.max_retries = 3;
    backoff.backoff_scale_factor_ms = 25;
    backoff.max_backoff_secs = 1;
    // Without jitter the computed waits are exact, so a test can compare them to the nanosecond.
    backoff.jitter_mode = ZYL_EXPONENTIAL_BACKOFF_JITTER_NONE;
  }
  void TearDown() override {
    zyl_event_loop_group_release(group);
    IoLibraryTest::TearDown();
  }

  // Filled by a callback on the loop thread, inside Signal::Update. The error starts at -1, so a 0
  // can only have come from the callback.
  struct Outcome {
    Signal* signal;
    int calls = 0;
    int error = -1;
    zyl_retry_token* token = nullptr;
  };

  // Acquisition is asynchronous: the callback stores the token, and the wait keeps this stack
  // frame, which holds the outcome, alive until then. The caller has to release the returned
  // token.
  zyl_retry_token* Acquire(zyl_retry_strategy* strategy, const zyl_byte_cursor* partition) {
    Outcome outcome{&signal};
    EXPECT_EQ(zyl_retry_strategy_acquire_retry_token(
                  strategy, partition,
                  [](zyl_retry_strategy*, int error, zyl_retry_token* token, void* user_data) {
                    auto* out = static_cast<Outcome*>(user_data);
                    out->signal->Update([&] {
                      ++out->calls;
                      out->error = error;
                      out->token = token;
                    });
                  },
                  &outcome, 0),
              0);
    EXPECT_TRUE(signal.Wait([&] { return outcome.calls == 1; }));
    EXPECT_EQ(outcome.error, 0);
    return outcome.token;
  }

  // The token argument is ignored because the caller that scheduled the retry already holds it.
  static void OnReady(zyl_retry_token*, int error, void* user_data) {
    auto* out = static_cast<Outcome*>(user_data);
    out->signal->Update([&] {
      ++out->calls;
      out->error = error;
    });
  }

  // Schedules a retry and lets its back-off pass at once; the result of the schedule call.
  int Retry(zyl_retry_token* token, zyl_retry_error_type type) {
    Outcome outcome{&signal};
    // A refused retry returns before the clock moves and before a poke is queued, so a refusal
    // leaves the loop undisturbed.
    if (zyl_retry_strategy_schedule_retry(token, type, OnReady, &outcome) != 0) return -1;
    // The jump has to follow the schedule call. The due time is taken from the clock at
    // scheduling, so jumping earlier would move the deadline along with it.
    clock_offset += kHourNs;
    RecordingTask poke;  // wakes the loop so it reads the clock again
    poke.signal = &signal;
    zyl_event_loop_schedule_task_now(zyl_event_loop_group_get_loop_at(group, 0), &poke.task);
    // Waits for both tasks, since the loop still uses outcome and poke, which live on this stack
    // frame.
    EXPECT_TRUE(signal.Wait([&] { return outcome.calls == 1 && poke.ran == 1; }));
    EXPECT_EQ(outcome.error, 0);
    return 0;
  }

  Signal signal;
  zyl_event_loop_group* group = nullptr;
  zyl_exponential_backoff_retry_options backoff{};
};

// With a maximum of 3, the transient, throttling and server errors use up the allowance and the
// next transient error is refused. Client errors succeed before the first counted retry and after
// the last one, so they neither use the allowance nor depend on it.
TEST_F(RetryStrategyTest, RetriesStopAtTheMaximumAndClientErrorsNeverCount) {
  zyl_retry_strategy* strategy = zyl_retry_strategy_new_exponential_backoff(zyl_default_allocator(), &backoff);
  zyl_retry_token* token = Acquire(strategy, nullptr);
  EXPECT_EQ(Retry(token, ZYL_RETRY_ERROR_TYPE_CLIENT_ERROR), 0);
  for (zyl_retry_error_type type : {ZYL_RETRY_ERROR_TYPE_TRANSIENT, ZYL_RETRY_ERROR_TYPE_THROTTLING,
                                    ZYL_RETRY_ERROR_TYPE_SERVER_ERROR}) {
    EXPECT_EQ(Retry(token, type), 0);
  }
  EXPECT_EQ(Retry(token, ZYL_RETRY_ERROR_TYPE_TRANSIENT), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_IO_MAX_RETRIES_EXCEEDED);
  EXPECT_EQ(Retry(token, ZYL_RETRY_ERROR_TYPE_CLIENT_ERROR), 0);
  zyl_retry_token_release(token);
  zyl_retry_strategy_release(strategy);
}

TEST_F(RetryStrategyTest, BackOffWithoutJitterDoublesUpToTheMaximum) {
  CapturingLogger log(ZYL_LL_DEBUG);
  // Eight retries follow, more than the fixture's limit of 3.
  backoff.max_retries = 10;
  zyl_retry_strategy* strategy = zyl_retry_strategy_new_exponential_backoff(zyl_default_allocator(), &backoff);
  zyl_retry_token* token = Acquire(strategy, nullptr);
  // The wait is 25 ms doubled per retry: 25, 50, 100, 200, 400, 800. The seventh would be 1600 ms
  // and is cut to the one-second maximum, as is the eighth.
  const char* expected[] = {"25000000ns", "50000000ns", "100000000ns", "200000000ns",
                            "400000000ns", "800000000ns", "1000000000ns", "1000000000ns"};
  for (const char* value : expected) {
    // Emptying the log limits the count to this retry; without it the second 1000000000ns line
    // would be counted as two.
    log.Clear();
    ASSERT_EQ(Retry(token, ZYL_RETRY_ERROR_TYPE_TRANSIENT), 0);
    EXPECT_EQ(log.Count(std::string("Computed backoff value of ") + value), 1u) << value;
  }
  zyl_retry_token_release(token);
  zyl_retry_strategy_release(strategy);
}

TEST_F(RetryStrategyTest, SecondScheduleBeforeTheRetryRanIsRefusedWithoutSpendingARetry) {
  backoff.max_retries = 1;
  zyl_retry_strategy* strategy = zyl_retry_strategy_new_exponential_backoff(zyl_default_allocator(), &backoff);
  zyl_retry_token* token = Acquire(strategy, nullptr);
  Outcome pending{&signal};
  ASSERT_EQ(zyl_retry_strategy_schedule_retry(token, ZYL_RETRY_ERROR_TYPE_TRANSIENT, OnReady, &pending), 0);
  Outcome refused{&signal};
  // The first back-off cannot expire in between, because the clock has not been moved yet. The
  // refusal is therefore about the pending retry, as the error code shows, and not about the
  // count.
  EXPECT_EQ(zyl_retry_strategy_schedule_retry(token, ZYL_RETRY_ERROR_TYPE_TRANSIENT, OnReady, &refused), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
  // Only the first call counts: the back-off still runs out as scheduled.
  clock_offset += kHourNs;
  RecordingTask poke;
  poke.signal = &signal;
  zyl_event_loop_schedule_task_now(zyl_event_loop_group_get_loop_at(group, 0), &poke.task);
  ASSERT_TRUE(signal.Wait([&] { return pending.calls == 1 && poke.ran == 1; }));
  EXPECT_EQ(pending.error, 0);
  EXPECT_EQ(refused.calls, 0);
  // The first schedule used the only retry allowed and has finished, so this call fails on the
  // maximum instead of the state.
  EXPECT_EQ(Retry(token, ZYL_RETRY_ERROR_TYPE_TRANSIENT), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_IO_MAX_RETRIES_EXCEEDED);
  zyl_retry_token_release(token);
  zyl_retry_strategy_release(strategy);
}

// Follows a bucket of capacity 7 for one partition and a second bucket for the id "other". A retry
// is refused only when the bucket is empty; if less than its full cost is left, it takes the rest
// and goes ahead.
TEST_F(RetryStrategyTest, TokenBucketSpendsRefusesAndPaysBack) {
  backoff.max_retries = 10;
  backoff.backoff_scale_factor_ms = 1;
  zyl_standard_retry_options options = {backoff, 7};
  zyl_retry_strategy* strategy = zyl_retry_strategy_new_standard(zyl_default_allocator(), &options);
  ASSERT_NE(strategy, nullptr);
  zyl_retry_token* token = Acquire(strategy, nullptr);
  const zyl_byte_cursor empty = zyl_byte_cursor_from_c_str("");
  zyl_retry_token* same_partition = Acquire(strategy, &empty);  // empty and absent ids: one bucket
  zyl_byte_cursor other_id = zyl_byte_cursor_from_c_str("other");
  zyl_retry_token* other_partition = Acquire(strategy, &other_id);

  EXPECT_EQ(Retry(token, ZYL_RETRY_ERROR_TYPE_TRANSIENT), 0);  // takes all 7
  EXPECT_EQ(Retry(token, ZYL_RETRY_ERROR_TYPE_THROTTLING), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_IO_RETRY_PERMISSION_DENIED);
  // This token has not retried yet. It is refused because the other token of the same partition
  // emptied the bucket they share.
  EXPECT_EQ(Retry(same_partition, ZYL_RETRY_ERROR_TYPE_SERVER_ERROR), -1);
  // A different partition id has its own full bucket, so the first one being empty does not matter
  // here.
  EXPECT_EQ(Retry(other_partition, ZYL_RETRY_ERROR_TYPE_TRANSIENT), 0);
  // Unlike the plain exponential strategy, the bucket also refuses client errors once nothing is
  // left.
  EXPECT_EQ(Retry(other_partition, ZYL_RETRY_ERROR_TYPE_CLIENT_ERROR), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_IO_RETRY_PERMISSION_DENIED);

  // The success pays back the 7 the last retry cost (never above the capacity).
  EXPECT_EQ(zyl_retry_token_record_success(token), 0);
  EXPECT_EQ(zyl_retry_token_record_success(same_partition), 0);  // its unit: still capped at 7
  EXPECT_EQ(Retry(same_partition, ZYL_RETRY_ERROR_TYPE_THROTTLING), 0);  // 5, leaving 2
  // Two units are left after the throttling retry took 5 of 7. That is enough to be admitted, and
  // it leaves zero for the next call.
  EXPECT_EQ(Retry(token, ZYL_RETRY_ERROR_TYPE_TRANSIENT), 0);            // the last 2
  EXPECT_EQ(Retry(token, ZYL_RETRY_ERROR_TYPE_TRANSIENT), -1);

  for (zyl_retry_token* held : {token, same_partition, other_partition}) zyl_retry_token_release(held);
  zyl_retry_strategy_release(strategy);
}

}  // namespace

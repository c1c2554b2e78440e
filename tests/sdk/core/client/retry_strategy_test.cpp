/*
 * Checks the retry strategies and the retry quota by their numbers alone, without sending a
 * request. A strategy is asked ShouldRetry with an error and the retries made so far, then
 * CalculateDelayBeforeNextRetry for the wait. StandardRetryStrategy also spends from a quota
 * container inside ShouldRetry and earns quota back through RequestBookkeeping. The quota tests
 * follow one running balance, so their steps depend on the order in which they stand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/client/retry_quota_container.h"
#include "sdk/core/client/standard_retry_strategy.h"

namespace Zyl::Client {
namespace {

const CoreError kRetryable(CoreErrors::SERVICE_UNAVAILABLE, true);
const CoreError kTimeout(CoreErrors::REQUEST_TIMEOUT, true);
const CoreError kNotRetryable(CoreErrors::VALIDATION, false);

// A null response is enough here: holding a response pointer instead of an error is what makes the
// outcome a success.
HttpResponseOutcome SucceededAttempt() {
  return HttpResponseOutcome(std::shared_ptr<Http::HttpResponse>());
}
HttpResponseOutcome FailedAttempt() { return HttpResponseOutcome(kRetryable); }

TEST(DefaultRetryStrategyTest, TenRetriesDoublingFromFiftyMilliseconds) {
  const DefaultRetryStrategy strategy(10, 25);
  // The first retry does not wait; after that the delay is 2^n x 25, so n=1 gives 50 and n=9 gives
  // 512 x 25 = 12800.
  const int32_t expected[] = {0, 50, 100, 200, 400, 800, 1600, 3200, 6400, 12800};
  for (int32_t n = 0; n < 10; ++n) {
    EXPECT_TRUE(strategy.ShouldRetry(kRetryable, n)) << n;
    EXPECT_FALSE(strategy.ShouldRetry(kNotRetryable, n)) << n;
    EXPECT_EQ(strategy.CalculateDelayBeforeNextRetry(kRetryable, n), expected[n]) << n;
  }
  EXPECT_FALSE(strategy.ShouldRetry(kRetryable, 10));
  // Ten retries plus the first attempt.
  EXPECT_EQ(strategy.GetMaxAttempts(), 11);
  EXPECT_STREQ(strategy.GetStrategyName(), "default");
}

TEST(DefaultRetryStrategyTest, DelaySaturatesInsteadOfOverflowing) {
  const DefaultRetryStrategy strategy(100, 25);
  // 2^26 x 25 = 1677721600 still fits in 32 bits. 2^27 x 25 = 3355443200 does not and becomes the
  // maximum, as does a shift as wide as 64. A negative count gives no delay.
  EXPECT_EQ(strategy.CalculateDelayBeforeNextRetry(kRetryable, 26), 1677721600);
  EXPECT_EQ(strategy.CalculateDelayBeforeNextRetry(kRetryable, 27),
            std::numeric_limits<int32_t>::max());
  EXPECT_EQ(strategy.CalculateDelayBeforeNextRetry(kRetryable, 64),
            std::numeric_limits<int32_t>::max());
  EXPECT_EQ(strategy.CalculateDelayBeforeNextRetry(kRetryable, -2), 0);
}

TEST(SpecifiedRetryableErrorsRetryStrategyTest, ListedNamesRetryWhateverTheirFlag) {
  const SpecifiedRetryableErrorsRetryStrategy strategy({"IDPCommunicationError"}, 3, 25);
  // Flagged as not retryable, so only the match on its name can allow a retry. That match is
  // case-sensitive, as the next error shows.
  const CoreError listed(CoreErrors::UNKNOWN, "IDPCommunicationError", "", false);
  const CoreError otherCase(CoreErrors::UNKNOWN, "IdpCommunicationError", "", false);
  EXPECT_TRUE(strategy.ShouldRetry(listed, 2));
  EXPECT_FALSE(strategy.ShouldRetry(listed, 3));
  EXPECT_FALSE(strategy.ShouldRetry(otherCase, 0));
  // The list adds to the ordinary rule: an unlisted error with the retryable flag still retries.
  EXPECT_TRUE(strategy.ShouldRetry(kRetryable, 0));
  EXPECT_EQ(strategy.GetMaxAttempts(), 4);
  EXPECT_EQ(strategy.CalculateDelayBeforeNextRetry(listed, 2), 100);
}

TEST(StandardRetryStrategyTest, AttemptsAreLimitedAndEachRetryTakesQuota) {
  auto quota = std::make_shared<DefaultRetryQuotaContainer>();
  // Here 3 counts all attempts including the first, unlike the retry count given to
  // DefaultRetryStrategy.
  StandardRetryStrategy strategy(quota, 3);
  EXPECT_FALSE(strategy.ShouldRetry(kNotRetryable, 0));
  // A refusal for a non-retryable error costs nothing.
  EXPECT_EQ(quota->GetRetryQuota(), 500);
  EXPECT_TRUE(strategy.ShouldRetry(kRetryable, 0));
  EXPECT_TRUE(strategy.ShouldRetry(kTimeout, 1));
  // 500 - 5 for the ordinary error - 10 for the timeout.
  EXPECT_EQ(quota->GetRetryQuota(), 485);
  // The third attempt is the last one.
  EXPECT_FALSE(strategy.ShouldRetry(kRetryable, 2));
  // Being out of attempts is decided without touching the quota.
  EXPECT_EQ(quota->GetRetryQuota(), 485);
  EXPECT_EQ(strategy.GetMaxAttempts(), 3);
  EXPECT_STREQ(strategy.GetStrategyName(), "standard");
  EXPECT_TRUE(strategy.HasSendToken());
}

TEST(StandardRetryStrategyTest, AnEmptyQuotaRefusesRetriesUntilSuccessesRefillIt) {
  auto quota = std::make_shared<DefaultRetryQuotaContainer>();
  // With 1000 attempts allowed, only the quota can stop the retries: 100 grants at 5 each use up
  // all 500.
  StandardRetryStrategy strategy(quota, 1000);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(strategy.ShouldRetry(kRetryable, 0)) << i;
  EXPECT_EQ(quota->GetRetryQuota(), 0);
  EXPECT_FALSE(strategy.ShouldRetry(kRetryable, 0));

  // Failed attempts give nothing back, with or without an earlier error.
  strategy.RequestBookkeeping(FailedAttempt());
  strategy.RequestBookkeeping(FailedAttempt(), kTimeout);
  EXPECT_EQ(quota->GetRetryQuota(), 0);
  strategy.RequestBookkeeping(SucceededAttempt());  // success at the first attempt
  EXPECT_EQ(quota->GetRetryQuota(), 1);
  // A balance of 1 does not cover the cost of 5.
  EXPECT_FALSE(strategy.ShouldRetry(kRetryable, 0));
  strategy.RequestBookkeeping(SucceededAttempt(), kTimeout);  // success after a timed-out attempt
  // Success after a retry returns what that retry cost: 1 + 10 for the timeout, then 11 + 5 for
  // the ordinary error.
  EXPECT_EQ(quota->GetRetryQuota(), 11);
  strategy.RequestBookkeeping(SucceededAttempt(), kRetryable);
  EXPECT_EQ(quota->GetRetryQuota(), 16);
  EXPECT_TRUE(strategy.ShouldRetry(kTimeout, 0));
  EXPECT_EQ(quota->GetRetryQuota(), 6);
}

TEST(StandardRetryStrategyTest, DelayIsTheDrawShiftedAtMostFifteenTimesAndCapped) {
  struct Case {
    int32_t draw;
    int32_t attemptedRetries;
    int32_t delay;
  };
  // The delay is draw << retries: 600 << 5 = 19200 stays, while 1 << 15 = 32768 is cut to 20000.
  // Forty retries shift by fifteen at most, which keeps 999 within 32 bits. A negative count
  // shifts by nothing.
  const Case cases[] = {
      {999, 0, 999},  {0, 9, 0},      {500, 2, 2000},   {600, 5, 19200}, {625, 5, 20000},
      {1, 14, 16384}, {1, 15, 20000}, {999, 40, 20000}, {3, -1, 3},
  };
  for (const Case& c : cases) {
    StandardRetryStrategy strategy(nullptr, 3, [&c] { return c.draw; });
    EXPECT_EQ(strategy.CalculateDelayBeforeNextRetry(kRetryable, c.attemptedRetries), c.delay)
        << c.draw << " << " << c.attemptedRetries;
  }
}

TEST(StandardRetryStrategyTest, OwnGeneratorStaysInRangeAndLeavesTheProcessGeneratorAlone) {
  // Seeding twice with the same value records which number std::rand must return at the end,
  // provided nothing else draws from it meanwhile.
  std::srand(7);
  const int firstDraw = std::rand();
  std::srand(7);

  StandardRetryStrategy strategy(3);
  std::set<int32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const int32_t delay = strategy.CalculateDelayBeforeNextRetry(kRetryable, 0);
    ASSERT_GE(delay, 0);
    ASSERT_LE(delay, 999);
    seen.insert(delay);
    ASSERT_LE(strategy.CalculateDelayBeforeNextRetry(kRetryable, 20), 20000);
  }
  // 2000 draws from 1000 possible values should give well over 500 different ones; a stuck or
  // narrow generator would not.
  EXPECT_GT(seen.size(), 500u);
  EXPECT_EQ(std::rand(), firstDraw);
}

TEST(DefaultRetryQuotaContainerTest, CostsAndTheCeiling) {
  DefaultRetryQuotaContainer quota;
  EXPECT_EQ(DefaultRetryQuotaContainer::CostOf(kRetryable), 5);
  EXPECT_EQ(DefaultRetryQuotaContainer::CostOf(kTimeout), 10);
  EXPECT_TRUE(quota.AcquireRetryQuota(kTimeout));
  EXPECT_EQ(quota.GetRetryQuota(), 490);
  quota.ReleaseRetryQuota(kRetryable);
  EXPECT_EQ(quota.GetRetryQuota(), 495);
  // 495 + 10 would be 505, so the release stops at the ceiling of 500.
  quota.ReleaseRetryQuota(kTimeout);
  EXPECT_EQ(quota.GetRetryQuota(), 500);
  quota.ReleaseRetryQuota(1);
  EXPECT_EQ(quota.GetRetryQuota(), 500);
  // An amount above the balance is refused whole and takes nothing.
  EXPECT_FALSE(quota.AcquireRetryQuota(501));
  EXPECT_EQ(quota.GetRetryQuota(), 500);
  EXPECT_TRUE(quota.AcquireRetryQuota(500));
  EXPECT_FALSE(quota.AcquireRetryQuota(1));
  EXPECT_EQ(quota.GetRetryQuota(), 0);
}

// Eight threads ask 400 times in total, but 500 / 5 allows exactly 100 grants. A check and
// subtraction that were not one atomic step could grant more or leave a wrong balance.
TEST(DefaultRetryQuotaContainerTest, ConcurrentRetriesNeverOverspend) {
  DefaultRetryQuotaContainer quota;
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (quota.AcquireRetryQuota(kRetryable)) ++granted;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(granted.load(), 100);
  EXPECT_EQ(quota.GetRetryQuota(), 0);
}

}  // namespace
}  // namespace Zyl::Client

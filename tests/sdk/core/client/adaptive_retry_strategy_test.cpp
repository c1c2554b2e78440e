#include "sdk/core/client/adaptive_retry_strategy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/clock.h"

namespace Zyl::Client {
namespace {

using std::chrono::milliseconds;

// Wall time that moves only when the test sets it or when the code under test sleeps.
class SteppingClock final : public quarlo::platform::Clock {
 public:
  explicit SteppingClock(int64_t nowMs) : nowMs_(nowMs), override_(*this) {}
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::time_point(milliseconds(nowMs_));
  }
  std::chrono::steady_clock::time_point SteadyNow() const override {
    return std::chrono::steady_clock::now();
  }
  void SleepFor(milliseconds duration) override {
    sleeps_.push_back(duration.count());
    nowMs_ += duration.count();
  }
  void Set(int64_t nowMs) { nowMs_ = nowMs; }
  int64_t NowMs() const { return nowMs_; }
  const std::vector<int64_t>& Sleeps() const { return sleeps_; }

 private:
  int64_t nowMs_;
  std::vector<int64_t> sleeps_;
  quarlo::platform::ScopedClockOverride override_;
};

constexpr int64_t kStartMs = 1704438489000;  // on a half-second boundary

HttpResponseOutcome Succeeded() {
  return HttpResponseOutcome(std::shared_ptr<Http::HttpResponse>());
}
HttpResponseOutcome Throttled() {
  return HttpResponseOutcome(CoreError(CoreErrors::THROTTLING, true));
}

// Successful calls at 10 per second (five in every half second) for `halfSeconds`, from `fromMs`.
void SendTenPerSecond(AdaptiveRetryStrategy& strategy, SteppingClock& clock, int64_t fromMs,
                      int halfSeconds) {
  for (int bucket = 0; bucket < halfSeconds; ++bucket) {
    for (int i = 0; i < 5; ++i) {
      clock.Set(fromMs + bucket * 500 + i * 100);
      strategy.RequestBookkeeping(Succeeded());
    }
  }
}

TEST(IsThrottlingResponseTest, ByKindTypeOrName) {
  struct Case {
    CoreError error;
    bool throttling;
  };
  CoreError byKind(CoreErrors::UNKNOWN, false);
  byKind.SetRetryableType(RetryableType::RETRYABLE_THROTTLING);
  const Case cases[] = {
      {CoreError(CoreErrors::UNKNOWN, "SlowDown", "", false), true},
      {CoreError(CoreErrors::UNKNOWN, "TooManyRequestsException", "", false), true},
      {CoreError(CoreErrors::UNKNOWN, "PriorRequestNotComplete", "", false), true},
      {CoreError(CoreErrors::THROTTLING, false), true},
      {CoreError(CoreErrors::SLOW_DOWN, false), true},
      {byKind, true},
      {CoreError(CoreErrors::UNKNOWN, "slowdown", "", true), false},
      {CoreError(CoreErrors::SERVICE_UNAVAILABLE, true), false},
      {CoreError(CoreErrors::UNKNOWN, false), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsThrottlingResponse(HttpResponseOutcome(c.error)), c.throttling)
        << c.error.GetExceptionName() << " " << static_cast<int>(c.error.GetErrorType());
  }
  EXPECT_FALSE(IsThrottlingResponse(Succeeded()));
}

TEST(AdaptiveRetryStrategyTest, BeforeAnyThrottlingTheSendTokenIsFree) {
  SteppingClock clock(kStartMs);
  AdaptiveRetryStrategy strategy(3);
  SendTenPerSecond(strategy, clock, kStartMs, 4);
  strategy.RequestBookkeeping(
      HttpResponseOutcome(CoreError(CoreErrors::SERVICE_UNAVAILABLE, true)));
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(strategy.HasSendToken());
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_FALSE(strategy.GetTokenBucket().IsEnabled());
  EXPECT_STREQ(strategy.GetStrategyName(), "adaptive");
  EXPECT_EQ(strategy.GetMaxAttempts(), 3);
}

TEST(AdaptiveRetryStrategyTest, ThrottlingWithoutTrafficStartsAtTheMinimumRate) {
  SteppingClock clock(kStartMs);
  AdaptiveRetryStrategy strategy(3);
  strategy.RequestBookkeeping(Throttled());
  const RetryTokenBucket& bucket = strategy.GetTokenBucket();
  EXPECT_TRUE(bucket.IsEnabled());
  EXPECT_DOUBLE_EQ(bucket.GetFillRate(), 0.5);
  EXPECT_DOUBLE_EQ(bucket.GetMaxCapacity(), 1.0);
  EXPECT_DOUBLE_EQ(bucket.GetCurrentCapacity(), 0.0);

  // The empty bucket makes the request wait the two seconds one token takes at 0.5 per second.
  EXPECT_TRUE(strategy.HasSendToken());
  EXPECT_EQ(clock.Sleeps(), std::vector<int64_t>{2000});
  EXPECT_NEAR(bucket.GetCurrentCapacity(), 0.0, 1e-9);

  // Half a second later a quarter of a token is back: 1.5 s more to wait.
  clock.Set(clock.NowMs() + 500);
  EXPECT_TRUE(strategy.HasSendToken());
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{2000, 1500}));
}

TEST(AdaptiveRetryStrategyTest, FastFailRefusesInsteadOfWaiting) {
  SteppingClock clock(kStartMs);
  RetryTokenBucket bucket;
  EXPECT_TRUE(bucket.Acquire(1, true));  // not enabled yet
  bucket.UpdateClientSendingRate(true);
  EXPECT_FALSE(bucket.Acquire(1, true));
  EXPECT_DOUBLE_EQ(bucket.GetCurrentCapacity(), 0.0);
  clock.Set(kStartMs + 2000);
  EXPECT_TRUE(bucket.Acquire(1, true));
  EXPECT_TRUE(clock.Sleeps().empty());
}

TEST(AdaptiveRetryStrategyTest, ThrottlingCutsTheMeasuredRateAndTheCurveGrowsItBack) {
  SteppingClock clock(kStartMs);
  AdaptiveRetryStrategy strategy(3);
  const RetryTokenBucket& bucket = strategy.GetTokenBucket();
  SendTenPerSecond(strategy, clock, kStartMs, 20);
  EXPECT_NEAR(bucket.GetMeasuredTxRate(), 10.0, 1e-6);

  // Throttled inside the last half second of traffic, so the measurement stays at 10.
  const int64_t throttledAt = kStartMs + 19 * 500 + 450;
  clock.Set(throttledAt);
  strategy.RequestBookkeeping(Throttled(), CoreError(CoreErrors::THROTTLING, true));
  EXPECT_TRUE(bucket.IsEnabled());
  EXPECT_NEAR(bucket.GetFillRate(), 7.0, 1e-6);
  EXPECT_NEAR(bucket.GetMaxCapacity(), 7.0, 1e-6);

  // The cubic curve is back at the rate of the throttling (10) after its time window,
  // (10 x 0.3 / 0.4)^(1/3) seconds, while the traffic goes on at 10 per second.
  const int64_t windowMs = std::llround(std::cbrt(7.5) * 1000.0);
  SendTenPerSecond(strategy, clock, kStartMs + 20 * 500, 3);
  clock.Set(throttledAt + windowMs);
  strategy.RequestBookkeeping(Succeeded());
  EXPECT_NEAR(bucket.GetFillRate(), 10.0, 1e-3);

  // A second throttling while enabled starts from the fill rate, not from the higher measurement.
  const double fillRate = bucket.GetFillRate();
  strategy.RequestBookkeeping(Throttled());
  EXPECT_NEAR(bucket.GetFillRate(), 0.7 * fillRate, 1e-9);
}

TEST(AdaptiveRetryStrategyTest, SuccessesPayBackTheSharedQuota) {
  SteppingClock clock(kStartMs);
  auto quota = std::make_shared<DefaultRetryQuotaContainer>();
  AdaptiveRetryStrategy strategy(quota, 3, [] { return 10; });
  const CoreError timeout(CoreErrors::REQUEST_TIMEOUT, true);
  EXPECT_TRUE(strategy.ShouldRetry(timeout, 0));
  EXPECT_FALSE(strategy.ShouldRetry(timeout, 2));
  EXPECT_EQ(quota->GetRetryQuota(), 490);
  EXPECT_EQ(strategy.CalculateDelayBeforeNextRetry(timeout, 3), 80);
  strategy.RequestBookkeeping(Throttled(), timeout);
  EXPECT_EQ(quota->GetRetryQuota(), 490);
  strategy.RequestBookkeeping(Succeeded(), timeout);
  EXPECT_EQ(quota->GetRetryQuota(), 500);
  EXPECT_TRUE(strategy.GetTokenBucket().IsEnabled());
}

}  // namespace
}  // namespace Zyl::Client

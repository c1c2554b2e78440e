/*
 * Limits the send rate with a token bucket steered by throttling feedback. Acquire lets requests
 * through until UpdateClientSendingRate is told of a first throttling response; after that it
 * refills, waits if it must and takes tokens. The mutex is recursive because the public methods
 * call one another while holding it.
 */
#include "sdk/core/client/retry_token_bucket.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "platform/clock.h"

namespace Zyl::Client {

namespace {
constexpr double kMinFillRate = 0.5;
constexpr double kMinCapacity = 1.0;
constexpr double kSmooth = 0.8;
constexpr double kBeta = 0.7;
constexpr double kScaleConstant = 0.4;

using Lock = std::lock_guard<std::recursive_mutex>;

double Seconds(const Utils::DateTime& time) { return static_cast<double>(time.Millis()) / 1000.0; }
}  // namespace

bool RetryTokenBucket::Acquire(double amount, bool fastFail) {
  Lock lock(m_mutex);
  if (!m_enabled) return true;
  Refill();
  // The bucket is enabled together with a fill rate of at least 0.5, so the division below never
  // meets zero. With 0.25 tokens left, 1 wanted and 3 per second, the wait is 250 ms.
  if (amount > m_currentCapacity) {
    if (fastFail) return false;
    // Rounded up, so the wait is never shorter than the refill needs.
    const double waitMs = std::ceil((amount - m_currentCapacity) / m_fillRate * 1000.0);
    quarlo::platform::CurrentClock().SleepFor(
        std::chrono::milliseconds(static_cast<int64_t>(waitMs)));
    Refill();
  }
  m_currentCapacity -= amount;
  return true;
}

void RetryTokenBucket::Refill(const Utils::DateTime& now) {
  Lock lock(m_mutex);
  // The first call only records the time, as there is no earlier moment to count tokens from.
  if (m_lastTimestamp != Utils::DateTime()) {
    const double elapsedSeconds = static_cast<double>(std::llabs(now - m_lastTimestamp)) / 1000.0;
    m_currentCapacity = std::min(m_maxCapacity, m_currentCapacity + elapsedSeconds * m_fillRate);
  }
  m_lastTimestamp = now;
}

void RetryTokenBucket::UpdateMeasuredRate(const Utils::DateTime& now) {
  Lock lock(m_mutex);
  // Time is cut to half seconds, 10.74 to 10.5, and the rate is recomputed only when a later half
  // second begins.
  const double timeBucket = std::floor(Seconds(now) * 2.0) / 2.0;
  ++m_requestCount;
  if (timeBucket > m_lastTxRateBucket) {
    const double currentRate =
        static_cast<double>(m_requestCount) / (timeBucket - m_lastTxRateBucket);
    // Five requests over 0.5 s are 10 per second; with a former rate of 5 the smoothed value is 10
    // * 0.8 + 5 * 0.2 = 9.
    m_measuredTxRate = currentRate * kSmooth + m_measuredTxRate * (1.0 - kSmooth);
    m_requestCount = 0;
    m_lastTxRateBucket = timeBucket;
  }
}

double RetryTokenBucket::CalculateTimeWindow(double lastMaxRate) {
  // Seconds until the cubic curve is back at the old maximum. For a rate of 10 this is the cube
  // root of 7.5, about 1.96, and the curve starts at 7, exactly the cut rate.
  return std::pow(lastMaxRate * (1.0 - kBeta) / kScaleConstant, 1.0 / 3.0);
}

void RetryTokenBucket::UpdateClientSendingRate(bool isThrottlingResponse,
                                               const Utils::DateTime& now) {
  Lock lock(m_mutex);
  UpdateMeasuredRate(now);
  double calculatedRate;
  if (isThrottlingResponse) {
    // Before the limiter is enabled the fill rate is still 0 and would pull the minimum down to
    // nothing.
    const double rateToUse = m_enabled ? std::min(m_measuredTxRate, m_fillRate) : m_measuredTxRate;
    m_lastMaxRate = rateToUse;
    m_lastThrottleTime = now;
    m_enabled = true;
    calculatedRate = rateToUse * kBeta;
  } else {
    const double timeWindow = CalculateTimeWindow(m_lastMaxRate);
    const double sinceThrottle = static_cast<double>(now - m_lastThrottleTime) / 1000.0;
    calculatedRate = kScaleConstant * std::pow(sinceThrottle - timeWindow, 3.0) + m_lastMaxRate;
  }
  const double newRate = std::min(calculatedRate, 2.0 * m_measuredTxRate);
  // Must come before the new fill rate is stored, so the time already passed is credited at the
  // old rate.
  Refill(now);
  m_fillRate = std::max(newRate, kMinFillRate);
  m_maxCapacity = std::max(newRate, kMinCapacity);
  m_currentCapacity = std::min(m_currentCapacity, m_maxCapacity);
}

double RetryTokenBucket::GetFillRate() const {
  Lock lock(m_mutex);
  return m_fillRate;
}
double RetryTokenBucket::GetMaxCapacity() const {
  Lock lock(m_mutex);
  return m_maxCapacity;
}
double RetryTokenBucket::GetCurrentCapacity() const {
  Lock lock(m_mutex);
  return m_currentCapacity;
}
double RetryTokenBucket::GetMeasuredTxRate() const {
  Lock lock(m_mutex);
  return m_measuredTxRate;
}
bool RetryTokenBucket::IsEnabled() const {
  Lock lock(m_mutex);
  return m_enabled;
}

}  // namespace Zyl::Client

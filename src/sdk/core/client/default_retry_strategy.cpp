/*
 * Answers, from an error and the number of retries already made, whether another attempt follows
 * and how long to wait before it.
 */
#include "sdk/core/client/default_retry_strategy.h"

#include <algorithm>
#include <limits>

namespace Zyl::Client {

bool DefaultRetryStrategy::ShouldRetry(const CoreError& error, int32_t attemptedRetries) const {
  // With a limit of 10, counts 0 to 9 may retry and 10 ends it.
  if (attemptedRetries >= m_maxRetries) return false;
  return error.ShouldRetry();
}

int32_t DefaultRetryStrategy::CalculateDelayBeforeNextRetry(const CoreError& /*error*/,
                                                            int32_t attemptedRetries) const {
  // The first retry goes out at once; with scale 25 the next ones wait 50, 100 and 200 ms.
  if (attemptedRetries <= 0) return 0;
  constexpr int64_t kMaxDelay = std::numeric_limits<int32_t>::max();
  // 2^31 times any positive scale is already past the limit; the shift stays defined.
  const int64_t factor = int64_t{1} << std::min(attemptedRetries, 31);
  const int64_t delay = factor * static_cast<int64_t>(m_scaleFactor);
  return static_cast<int32_t>(std::clamp<int64_t>(delay, 0, kMaxDelay));
}

int32_t DefaultRetryStrategy::GetMaxAttempts() const {
  // The first try counts too: 10 retries make 11 attempts. The largest value is kept, since adding
  // 1 would overflow.
  return m_maxRetries < std::numeric_limits<int32_t>::max() ? m_maxRetries + 1 : m_maxRetries;
}

bool SpecifiedRetryableErrorsRetryStrategy::ShouldRetry(const CoreError& error,
                                                        int32_t attemptedRetries) const {
  if (attemptedRetries >= m_maxRetries) return false;
  const auto& names = m_specifiedRetryableErrors;
  // Tested after the limit, so a listed name cannot retry for ever.
  if (std::find(names.begin(), names.end(), error.GetExceptionName()) != names.end()) return true;
  return error.ShouldRetry();
}

}  // namespace Zyl::Client

/*
 * Decides whether a failed call is tried again and after what pause. A granted retry takes the
 * error's cost from the shared quota; a success pays back the last error's cost after a retry, or
 * one unit after a first attempt. Failed outcomes pay nothing back.
 */
#include "sdk/core/client/standard_retry_strategy.h"

#include <algorithm>
#include <utility>

namespace Zyl::Client {

StandardRetryStrategy::StandardRetryStrategy(int32_t maxAttempts)
    : StandardRetryStrategy(std::make_shared<DefaultRetryQuotaContainer>(), maxAttempts) {}

StandardRetryStrategy::StandardRetryStrategy(
    std::shared_ptr<RetryQuotaContainer> retryQuotaContainer, int32_t maxAttempts,
    JitterSource jitterSource)
    : m_retryQuotaContainer(std::move(retryQuotaContainer)),
      m_maxAttempts(maxAttempts),
      m_jitterSource(std::move(jitterSource)),
      m_generator(std::random_device{}()) {
  // The other methods use the container without a null check.
  if (!m_retryQuotaContainer)
    m_retryQuotaContainer = std::make_shared<DefaultRetryQuotaContainer>();
}

bool StandardRetryStrategy::ShouldRetry(const CoreError& error, int32_t attemptedRetries) const {
  if (!error.ShouldRetry()) return false;
  // With 3 attempts, 0 and 1 retries made pass and 2 is refused. The quota is asked last because
  // asking spends it.
  if (int64_t{attemptedRetries} + 1 >= m_maxAttempts) return false;
  return m_retryQuotaContainer->AcquireRetryQuota(error);
}

int32_t StandardRetryStrategy::DrawJitter() const {
  // A supplied source runs outside the lock, so it must handle concurrent calls itself.
  if (m_jitterSource) return std::clamp(m_jitterSource(), 0, 999);
  std::lock_guard<std::mutex> lock(m_generatorLock);
  return std::uniform_int_distribution<int32_t>(0, 999)(m_generator);
}

int32_t StandardRetryStrategy::CalculateDelayBeforeNextRetry(const CoreError& /*error*/,
                                                             int32_t attemptedRetries) const {
  // The largest product, 999 shifted by 15, still fits in 32 bits. A draw of 500 gives 4000 ms
  // after 3 retries; after 6 it would be 32000 and is cut to 20000.
  const int32_t shift = std::clamp(attemptedRetries, 0, kMaxBackoffShift);
  return std::min(DrawJitter() << shift, kMaxBackoffMs);
}

void StandardRetryStrategy::RequestBookkeeping(const HttpResponseOutcome& outcome,
                                               const CoreError& lastError) {
  if (outcome.IsSuccess()) m_retryQuotaContainer->ReleaseRetryQuota(lastError);
}

void StandardRetryStrategy::RequestBookkeeping(const HttpResponseOutcome& outcome) {
  if (outcome.IsSuccess()) m_retryQuotaContainer->ReleaseRetryQuota(1);
}

}  // namespace Zyl::Client

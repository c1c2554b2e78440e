/*
 * Turns each reported outcome into feedback for two stores: the retry quota, given back only on
 * success, and the token bucket, updated on success and failure alike. IsThrottlingResponse
 * decides which failures the bucket hears of as throttling. HasSendToken draws on that same
 * bucket, so outcomes recorded here affect later sends.
 */
#include "sdk/core/client/adaptive_retry_strategy.h"

#include <string_view>
#include <utility>

namespace Zyl::Client {

namespace {
constexpr std::string_view kThrottlingExceptionNames[] = {
    "Throttling",
    "ThrottlingException",
    "ThrottledException",
    "RequestThrottledException",
    "TooManyRequestsException",
    "ProvisionedThroughputExceededException",
    "TransactionInProgressException",
    "RequestLimitExceeded",
    "BandwidthLimitExceeded",
    "LimitExceededException",
    "RequestThrottled",
    "SlowDown",
    "PriorRequestNotComplete",
    "JarnThrottledException",
};
}  // namespace

bool IsThrottlingResponse(const HttpResponseOutcome& outcome) {
  if (outcome.IsSuccess()) return false;
  const CoreError& error = outcome.GetError();
  if (error.GetRetryableType() == RetryableType::RETRYABLE_THROTTLING) return true;
  if (error.GetErrorType() == CoreErrors::THROTTLING ||
      error.GetErrorType() == CoreErrors::SLOW_DOWN) {
    return true;
  }
  // Reached only when neither the retryable kind nor the core type settled it. The match is exact
  // and case-sensitive: "SlowDown" counts, "slowdown" does not.
  for (std::string_view name : kThrottlingExceptionNames) {
    if (error.GetExceptionName() == name) return true;
  }
  return false;
}

AdaptiveRetryStrategy::AdaptiveRetryStrategy(int32_t maxAttempts)
    : StandardRetryStrategy(maxAttempts) {}

AdaptiveRetryStrategy::AdaptiveRetryStrategy(
    std::shared_ptr<RetryQuotaContainer> retryQuotaContainer, int32_t maxAttempts,
    JitterSource jitterSource)
    : StandardRetryStrategy(std::move(retryQuotaContainer), maxAttempts, std::move(jitterSource)) {}

bool AdaptiveRetryStrategy::HasSendToken() { return m_retryTokenBucket.Acquire(1, m_fastFail); }

void AdaptiveRetryStrategy::RequestBookkeeping(const HttpResponseOutcome& outcome,
                                               const CoreError& lastError) {
  if (outcome.IsSuccess()) {
    m_retryQuotaContainer->ReleaseRetryQuota(lastError);
    m_retryTokenBucket.UpdateClientSendingRate(false);
  } else {
    // A failure gives no quota back, and one that is not throttling reaches the bucket as false,
    // just as a success does.
    m_retryTokenBucket.UpdateClientSendingRate(IsThrottlingResponse(outcome));
  }
}

void AdaptiveRetryStrategy::RequestBookkeeping(const HttpResponseOutcome& outcome) {
  if (outcome.IsSuccess()) {
    // With no earlier error to pass on, a fixed amount of 1 is released.
    m_retryQuotaContainer->ReleaseRetryQuota(1);
    m_retryTokenBucket.UpdateClientSendingRate(false);
  } else {
    m_retryTokenBucket.UpdateClientSendingRate(IsThrottlingResponse(outcome));
  }
}

}  // namespace Zyl::Client

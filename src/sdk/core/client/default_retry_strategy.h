#pragma once
// Exponential back-off without shared state: retry whatever the error calls retryable, up to a
// number of retries, after 0, 2 x scale, 4 x scale, ... milliseconds. The specified-errors form
// also retries a fixed list of exception names whatever their flag.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sdk/core/client/retry_strategy.h"

namespace Zyl::Client {

class DefaultRetryStrategy : public RetryStrategy {
 public:
  explicit DefaultRetryStrategy(int32_t maxRetries = 10, int32_t scaleFactor = 25)
      : m_scaleFactor(scaleFactor), m_maxRetries(maxRetries) {}

  bool ShouldRetry(const CoreError& error, int32_t attemptedRetries) const override;
  // Saturates at the largest 32-bit value instead of overflowing.
  int32_t CalculateDelayBeforeNextRetry(const CoreError& error,
                                        int32_t attemptedRetries) const override;
  int32_t GetMaxAttempts() const override;
  const char* GetStrategyName() const override { return "default"; }

 protected:
  int32_t m_scaleFactor;
  int32_t m_maxRetries;
};

class SpecifiedRetryableErrorsRetryStrategy : public DefaultRetryStrategy {
 public:
  // Names are matched exactly, letter case included.
  SpecifiedRetryableErrorsRetryStrategy(std::vector<std::string> specifiedRetryableErrors,
                                        int32_t maxRetries = 10, int32_t scaleFactor = 25)
      : DefaultRetryStrategy(maxRetries, scaleFactor),
        m_specifiedRetryableErrors(std::move(specifiedRetryableErrors)) {}

  bool ShouldRetry(const CoreError& error, int32_t attemptedRetries) const override;

 private:
  std::vector<std::string> m_specifiedRetryableErrors;
};

}  // namespace Zyl::Client

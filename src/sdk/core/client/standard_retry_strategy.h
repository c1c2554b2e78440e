#pragma once
// Retries limited by a number of attempts and by a retry quota shared across calls, after a
// random back-off: a draw of 0 to 999 ms doubled per retry (at most 15 times), never past 20 s.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

#include "sdk/core/client/retry_quota_container.h"
#include "sdk/core/client/retry_strategy.h"

namespace Zyl::Client {

class StandardRetryStrategy : public RetryStrategy {
 public:
  // Gives a back-off base of 0 to 999 ms; called from any thread.
  using JitterSource = std::function<int32_t()>;

  static constexpr int32_t kMaxBackoffMs = 20000;
  static constexpr int32_t kMaxBackoffShift = 15;

  explicit StandardRetryStrategy(int32_t maxAttempts = 3);
  // Tests and callers that share one quota between strategies; an empty source means the
  // strategy's own generator.
  StandardRetryStrategy(std::shared_ptr<RetryQuotaContainer> retryQuotaContainer,
                        int32_t maxAttempts = 3, JitterSource jitterSource = {});

  bool ShouldRetry(const CoreError& error, int32_t attemptedRetries) const override;
  int32_t CalculateDelayBeforeNextRetry(const CoreError& error,
                                        int32_t attemptedRetries) const override;
  int32_t GetMaxAttempts() const override { return m_maxAttempts; }
  void RequestBookkeeping(const HttpResponseOutcome& outcome, const CoreError& lastError) override;
  void RequestBookkeeping(const HttpResponseOutcome& outcome) override;
  const char* GetStrategyName() const override { return "standard"; }

 protected:
  std::shared_ptr<RetryQuotaContainer> m_retryQuotaContainer;
  int32_t m_maxAttempts;

 private:
  int32_t DrawJitter() const;

  JitterSource m_jitterSource;
  // The strategy's own generator, never the process-wide one the host may seed or rely on.
  mutable std::mutex m_generatorLock;
  mutable std::mt19937 m_generator;
};

}  // namespace Zyl::Client

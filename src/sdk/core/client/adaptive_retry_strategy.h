#pragma once
// The standard strategy plus client-side rate limiting: after the first throttling response every
// request needs a token from the bucket, whose rate follows what the service accepts.

#include <cstdint>
#include <memory>

#include "sdk/core/client/retry_token_bucket.h"
#include "sdk/core/client/standard_retry_strategy.h"

namespace Zyl::Client {

// A failed outcome whose error says the service throttled the caller: by its retryable kind, by
// its core type (THROTTLING, SLOW_DOWN) or by one of the throttling exception names services use.
bool IsThrottlingResponse(const HttpResponseOutcome& outcome);

class AdaptiveRetryStrategy : public StandardRetryStrategy {
 public:
  explicit AdaptiveRetryStrategy(int32_t maxAttempts = 3);
  AdaptiveRetryStrategy(std::shared_ptr<RetryQuotaContainer> retryQuotaContainer,
                        int32_t maxAttempts = 3, JitterSource jitterSource = {});

  // Waits for a token when the bucket is short of one (fast fail is off), so always true.
  bool HasSendToken() override;
  void RequestBookkeeping(const HttpResponseOutcome& outcome, const CoreError& lastError) override;
  void RequestBookkeeping(const HttpResponseOutcome& outcome) override;
  const char* GetStrategyName() const override { return "adaptive"; }

  const RetryTokenBucket& GetTokenBucket() const { return m_retryTokenBucket; }

 private:
  RetryTokenBucket m_retryTokenBucket;
  bool m_fastFail = false;
};

}  // namespace Zyl::Client

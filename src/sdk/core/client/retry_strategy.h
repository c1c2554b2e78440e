#pragma once
// What the attempt loop of every call asks before and after an attempt: may a failure be retried,
// how long to wait first, how many attempts in all, may the next request go out. One strategy is
// shared by every client of a configuration and every call of those clients, from any thread.

#include <cstdint>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/client/http_response_outcome.h"

namespace Zyl::Client {

class RetryStrategy {
 public:
  virtual ~RetryStrategy() = default;

  // `attemptedRetries` counts the retries already made for this call (0 after the first attempt).
  virtual bool ShouldRetry(const CoreError& error, int32_t attemptedRetries) const = 0;
  // Milliseconds to wait before the next attempt.
  virtual int32_t CalculateDelayBeforeNextRetry(const CoreError& error,
                                                int32_t attemptedRetries) const = 0;
  virtual int32_t GetMaxAttempts() const = 0;

  virtual void GetSendToken() {}
  // Asked before every attempt; false ends the call without sending.
  virtual bool HasSendToken() {
    GetSendToken();
    return true;
  }
  // Told the outcome of each later attempt, with the error of the attempt before it.
  virtual void RequestBookkeeping(const HttpResponseOutcome& /*outcome*/,
                                  const CoreError& /*lastError*/) {}
  // Told the outcome of a call's first attempt.
  virtual void RequestBookkeeping(const HttpResponseOutcome& /*outcome*/) {}

  // "default", "standard", "adaptive"; null for a strategy without a name.
  virtual const char* GetStrategyName() const { return nullptr; }
};

}  // namespace Zyl::Client

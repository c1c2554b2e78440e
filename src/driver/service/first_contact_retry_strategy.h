#pragma once
// The retry rule of one connection's service clients, one for each endpoint they speak to. The
// SDK's strategy retries every network failure with back-off; the legacy one waits about 26 s in
// all before it gives up, so a connect to a port where nothing listens would sit that long before
// it reports anything. While the endpoint has never answered this connection, a failure that says
// it cannot be reached at all (unknown host or proxy, refused connection, a TLS handshake answered
// in plain HTTP, as by an endpoint written as https:// that is plain) or cannot be trusted
// (certificate refused, CA file unusable) is final, and the call reports it at once. Every other
// failure, and every failure once any answer has come (a service restarting under a running
// connection), is the wrapped strategy's to decide: throttling, service errors and broken transfers
// are retried as before.

#include <atomic>
#include <cstdint>
#include <memory>

#include "sdk/core/client/retry_strategy.h"

class FirstContactRetryStrategy : public Zyl::Client::RetryStrategy {
 public:
  // `wrapped` must not be null.
  explicit FirstContactRetryStrategy(std::shared_ptr<Zyl::Client::RetryStrategy> wrapped);

  // The rule for a client of the same connection that speaks to another endpoint: that endpoint
  // has not answered yet, whatever this one has; the wrapped strategy (its back-off and quota)
  // stays shared.
  std::shared_ptr<FirstContactRetryStrategy> ForAnotherEndpoint() const;

  bool ShouldRetry(const Zyl::Client::CoreError& error, int32_t attemptedRetries) const override;
  int32_t CalculateDelayBeforeNextRetry(const Zyl::Client::CoreError& error,
                                        int32_t attemptedRetries) const override;
  int32_t GetMaxAttempts() const override;
  void GetSendToken() override;
  bool HasSendToken() override;
  void RequestBookkeeping(const Zyl::Client::HttpResponseOutcome& outcome,
                          const Zyl::Client::CoreError& lastError) override;
  void RequestBookkeeping(const Zyl::Client::HttpResponseOutcome& outcome) override;
  const char* GetStrategyName() const override;

 private:
  void NoteAnswer(const Zyl::Client::HttpResponseOutcome& outcome);

  std::shared_ptr<Zyl::Client::RetryStrategy> wrapped_;
  // Set by the first attempt that got any HTTP answer; shared by every client and thread of the
  // connection that speak to this endpoint.
  std::atomic<bool> answered_{false};
};

// True for a failed attempt that never reached the service (no such host or proxy, connection
// refused, a handshake answered in plain HTTP) or could not trust it (certificate refused, CA file
// unusable).
bool IsUnreachableServiceError(const Zyl::Client::CoreError& error);

#pragma once
// The client-side rate limiter of the adaptive strategy. It stays open until the first throttling
// response; from then on every request takes a token, the fill rate follows the measured send
// rate (cut to 70 % at each throttling response, grown back along a cubic curve after it), and a
// request that finds the bucket empty waits for it to refill.

#include <cstdint>
#include <mutex>

#include "sdk/core/utils/date_time.h"

namespace Zyl::Client {

class RetryTokenBucket {
 public:
  // With fastFail a request that finds too few tokens is refused at once; without it the request
  // waits (holding the bucket, so concurrent requests queue) until enough have been refilled.
  bool Acquire(double amount = 1.0, bool fastFail = false);
  void Refill(const Utils::DateTime& now = Utils::DateTime::Now());
  void UpdateClientSendingRate(bool isThrottlingResponse,
                               const Utils::DateTime& now = Utils::DateTime::Now());
  void UpdateMeasuredRate(const Utils::DateTime& now = Utils::DateTime::Now());

  // For diagnostics and tests.
  double GetFillRate() const;
  double GetMaxCapacity() const;
  double GetCurrentCapacity() const;
  double GetMeasuredTxRate() const;
  bool IsEnabled() const;

 private:
  static double CalculateTimeWindow(double lastMaxRate);

  double m_fillRate = 0.0;
  double m_maxCapacity = 0.0;
  double m_currentCapacity = 0.0;
  Utils::DateTime m_lastTimestamp;
  double m_measuredTxRate = 0.0;
  double m_lastTxRateBucket = 0.0;
  uint64_t m_requestCount = 0;
  bool m_enabled = false;
  double m_lastMaxRate = 0.0;
  Utils::DateTime m_lastThrottleTime;
  mutable std::recursive_mutex m_mutex;
};

}  // namespace Zyl::Client

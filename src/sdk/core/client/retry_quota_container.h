#pragma once
// The retry budget of the standard and adaptive strategies, shared by every call of every client
// that uses the strategy: retries spend it, successes pay it back, so a failing service is not
// hammered by retries from all callers at once.

#include <atomic>
#include <cstdint>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/utils/threading/reader_writer_lock.h"

namespace Zyl::Client {

class RetryQuotaContainer {
 public:
  virtual ~RetryQuotaContainer() = default;
  virtual bool AcquireRetryQuota(const CoreError& error) = 0;
  virtual bool AcquireRetryQuota(int32_t capacityAmount) = 0;
  virtual void ReleaseRetryQuota(const CoreError& lastError) = 0;
  virtual void ReleaseRetryQuota(int32_t capacityAmount) = 0;
  virtual int32_t GetRetryQuota() const = 0;
};

class DefaultRetryQuotaContainer : public RetryQuotaContainer {
 public:
  static constexpr int32_t kInitialRetryQuota = 500;
  static constexpr int32_t kRetryCost = 5;
  static constexpr int32_t kTimeoutRetryCost = 10;

  // A timed-out request costs twice as much as any other failure.
  static int32_t CostOf(const CoreError& error);

  // Takes the cost of the error when the quota still holds it.
  bool AcquireRetryQuota(const CoreError& error) override;
  // All or nothing: false leaves the quota unchanged.
  bool AcquireRetryQuota(int32_t capacityAmount) override;
  void ReleaseRetryQuota(const CoreError& lastError) override;
  // Never above the initial quota.
  void ReleaseRetryQuota(int32_t capacityAmount) override;
  int32_t GetRetryQuota() const override { return m_retryQuota.load(); }

 private:
  Utils::Threading::ReaderWriterLock m_lock;
  // Changed only under the writer side; read without the lock.
  std::atomic<int32_t> m_retryQuota{kInitialRetryQuota};
};

}  // namespace Zyl::Client

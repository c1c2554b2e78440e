/*
 * Keeps the budget that retries draw from and successes refill. The overloads taking an error only
 * turn it into a cost; the amount overloads check and change the quota under the writer lock, so
 * two threads cannot spend the same units.
 */
#include "sdk/core/client/retry_quota_container.h"

#include <algorithm>

namespace Zyl::Client {

int32_t DefaultRetryQuotaContainer::CostOf(const CoreError& error) {
  return error.GetErrorType() == CoreErrors::REQUEST_TIMEOUT ? kTimeoutRetryCost : kRetryCost;
}

bool DefaultRetryQuotaContainer::AcquireRetryQuota(const CoreError& error) {
  return AcquireRetryQuota(CostOf(error));
}

bool DefaultRetryQuotaContainer::AcquireRetryQuota(int32_t capacityAmount) {
  Utils::Threading::WriterLockGuard guard(m_lock);
  const int32_t quota = m_retryQuota.load();
  if (quota < capacityAmount) return false;
  m_retryQuota.store(quota - capacityAmount);
  return true;
}

void DefaultRetryQuotaContainer::ReleaseRetryQuota(const CoreError& lastError) {
  ReleaseRetryQuota(CostOf(lastError));
}

void DefaultRetryQuotaContainer::ReleaseRetryQuota(int32_t capacityAmount) {
  Utils::Threading::WriterLockGuard guard(m_lock);
  // Added in 64 bits so the sum cannot overflow before the cap: 498 plus 5 is stored as 500.
  const int64_t released = int64_t{m_retryQuota.load()} + capacityAmount;
  m_retryQuota.store(static_cast<int32_t>(std::min<int64_t>(released, kInitialRetryQuota)));
}

}  // namespace Zyl::Client

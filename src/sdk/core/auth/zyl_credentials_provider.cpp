/*
 * Keeps the reload clock and the locking that refreshing providers share; RefreshIfNeeded calls
 * the derived Reload with the writer side already held, so an override needs no locking of its own
 * for cached fields.
 */
#include "sdk/core/auth/zyl_credentials_provider.h"

#include "sdk/core/utils/date_time.h"

namespace Zyl::Auth {

bool ZYLCredentialsProvider::IsTimeToRefresh(int32_t reloadFrequencyMs) {
  return Utils::DateTime::Now().Millis() - m_lastLoadedMs > reloadFrequencyMs;
}

void ZYLCredentialsProvider::Reload() { m_lastLoadedMs = Utils::DateTime::Now().Millis(); }

void ZYLCredentialsProvider::RefreshIfNeeded(const std::function<bool()>& needsRefresh) {
  {
    Utils::Threading::ReaderLockGuard reader(m_reloadLock);
    if (!needsRefresh()) return;
  }
  Utils::Threading::WriterLockGuard writer(m_reloadLock);
  if (needsRefresh()) Reload();
}

}  // namespace Zyl::Auth

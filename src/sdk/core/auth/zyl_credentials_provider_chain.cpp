#include "sdk/core/auth/zyl_credentials_provider_chain.h"

namespace Zyl::Auth {

ZYLCredentials ZYLCredentialsProviderChain::GetZYLCredentials() {
  {
    Utils::Threading::ReaderLockGuard reader(m_cachedProviderLock);
    if (m_cachedProvider) {
      ZYLCredentials credentials = m_cachedProvider->GetZYLCredentials();
      if (!credentials.IsEmpty()) return credentials;
    }
  }
  // Every caller that gets here walks the list: a provider earlier in it may have credentials
  // by now and takes over the cache.
  Utils::Threading::WriterLockGuard writer(m_cachedProviderLock);
  for (const auto& provider : m_providerChain) {
    ZYLCredentials credentials = provider->GetZYLCredentials();
    if (!credentials.IsEmpty()) {
      m_cachedProvider = provider;
      return credentials;
    }
  }
  return ZYLCredentials();
}

}  // namespace Zyl::Auth

#pragma once
// Asks an ordered list of providers and remembers the one that answered last, so the common
// look-up is one call to that provider under the reader side of the cache lock.

#include <memory>
#include <vector>

#include "sdk/core/auth/zyl_credentials_provider.h"

namespace Zyl::Auth {

class ZYLCredentialsProviderChain : public ZYLCredentialsProvider {
 public:
  // The credentials of the cached provider when they are usable; otherwise those of the first
  // provider in the list whose credentials are usable, which becomes the cached one; otherwise
  // empty credentials (the cached provider stays as it was).
  ZYLCredentials GetZYLCredentials() override;

  const std::vector<std::shared_ptr<ZYLCredentialsProvider>>& GetProviders() const {
    return m_providerChain;
  }

 protected:
  // Derived chains fill the list in their constructors, in the order of asking.
  ZYLCredentialsProviderChain() = default;
  void AddProvider(const std::shared_ptr<ZYLCredentialsProvider>& provider) {
    m_providerChain.push_back(provider);
  }

 private:
  // Declared before the cached provider, so the cached one is released first.
  std::vector<std::shared_ptr<ZYLCredentialsProvider>> m_providerChain;
  std::shared_ptr<ZYLCredentialsProvider> m_cachedProvider;
  // Guards the cached provider and serialises walks; always taken before a provider's own lock.
  Utils::Threading::ReaderWriterLock m_cachedProviderLock;
};

}  // namespace Zyl::Auth

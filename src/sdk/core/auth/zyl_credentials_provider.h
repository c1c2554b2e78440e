#pragma once
// The provider base that every source of credentials derives from (the SDK's own and the
// driver's), and the two trivial providers: fixed keys and no keys at all.

#include <cstdint>
#include <functional>

#include "sdk/core/auth/zyl_credentials.h"
#include "sdk/core/utils/threading/reader_writer_lock.h"

namespace Zyl::Auth {

class ZYLCredentialsProvider {
 public:
  ZYLCredentialsProvider() = default;
  ZYLCredentialsProvider(const ZYLCredentialsProvider&) = delete;
  ZYLCredentialsProvider& operator=(const ZYLCredentialsProvider&) = delete;
  virtual ~ZYLCredentialsProvider() = default;

  // Empty credentials (IsEmpty) when there are none; never throws for missing credentials.
  virtual ZYLCredentials GetZYLCredentials() = 0;

 protected:
  // True once strictly more than `reloadFrequencyMs` have passed since the last Reload (always
  // before the first one).
  virtual bool IsTimeToRefresh(int32_t reloadFrequencyMs);
  // Records the reload time; refreshing providers override it to fetch and call it when their
  // rules say the clock moves.
  virtual void Reload();

  // The double test of every refreshing provider: `needsRefresh` under the reader side; when it
  // holds, again under the writer side (another thread may have reloaded in between), and only
  // then Reload. Returns with no side of the lock held.
  void RefreshIfNeeded(const std::function<bool()>& needsRefresh);

  int64_t LastLoadedMs() const { return m_lastLoadedMs; }

  // Guards what derived providers cache.
  mutable Utils::Threading::ReaderWriterLock m_reloadLock;

 private:
  int64_t m_lastLoadedMs = 0;
};

// Hands out the credentials it was given; takes no lock and never refreshes.
class SimpleZYLCredentialsProvider : public ZYLCredentialsProvider {
 public:
  explicit SimpleZYLCredentialsProvider(const ZYLCredentials& credentials)
      : m_credentials(credentials) {}
  ZYLCredentials GetZYLCredentials() override { return m_credentials; }

 private:
  const ZYLCredentials m_credentials;
};

// For clients whose requests carry no credentials.
class AnonymousZYLCredentialsProvider : public ZYLCredentialsProvider {
 public:
  ZYLCredentials GetZYLCredentials() override { return ZYLCredentials(); }
};

}  // namespace Zyl::Auth

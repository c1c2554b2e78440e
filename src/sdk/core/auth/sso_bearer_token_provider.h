#pragma once
// The access token of an SSO session, read from the session's token cache file (shared with the
// other programs that sign in), handed out while valid and refreshed through SSO-OIDC within ten
// minutes of its expiry, at most once per thirty seconds. A refreshed token is written back
// owner-only through a renamed temporary file, keeping the keys this record does not know.

#include <memory>
#include <string>

#include "sdk/core/auth/signer/sso_bearer_token_reload.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/threading/reader_writer_lock.h"

namespace Zyl::Internal {
class SSOCredentialsClient;
}
namespace Zyl::Utils::Json {
class JsonValue;
class JsonView;
}  // namespace Zyl::Utils::Json

namespace Zyl::Auth {

class ZYLBearerTokenProviderBase {
 public:
  virtual ~ZYLBearerTokenProviderBase() = default;
  virtual ZYLBearerToken GetBearerToken() = 0;
};

// The token cache file named by `name` (an sso-session's name or a start URL): the lower-case hex
// SHA-1 of it with ".json", in "sso/cache" beside the shared credentials file.
std::string SsoTokenCacheFilePath(const std::string& name);
// A token cache file as a JSON document; null (logged under `logTag`) when it cannot be opened or
// is not JSON.
std::unique_ptr<Utils::Json::JsonValue> ReadSsoTokenCacheFile(const std::string& path,
                                                              const char* logTag);
// A string member's text; "" when it is missing or of another type.
std::string SsoCacheText(const Utils::Json::JsonView& view, const char* key);

class SSOBearerTokenProvider : public ZYLBearerTokenProviderBase, public SSOTokenCacheReader {
 public:
  // The configured profile (ZYL_DEFAULT_PROFILE, ZYL_PROFILE, "default").
  SSOBearerTokenProvider();
  ~SSOBearerTokenProvider() override;
  SSOBearerTokenProvider(const SSOBearerTokenProvider&) = delete;
  SSOBearerTokenProvider& operator=(const SSOBearerTokenProvider&) = delete;

  // Empty, with its expiration at the epoch, when no valid token can be had.
  ZYLBearerToken GetBearerToken() override;

  // The record of the profile's sso-session cache file; empty when missing or unreadable.
  CachedSSOToken LoadCachedToken() override;

 private:
  void RefreshCachedToken();
  bool WriteCachedToken(const CachedSSOToken& record);
  bool RefreshDue(const Utils::DateTime& now) const;

  std::unique_ptr<Internal::SSOCredentialsClient> m_client;
  std::string m_profileToUse;
  ZYLBearerToken m_token;
  Utils::DateTime m_lastRefreshAttempt;
  Utils::Threading::ReaderWriterLock m_lock;
};

}  // namespace Zyl::Auth

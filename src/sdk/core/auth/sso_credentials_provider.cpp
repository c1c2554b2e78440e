/*
 * Exchanges an SSO access token for role credentials and hands out copies of them until they
 * expire. GetZYLCredentials tests the held set through RefreshIfNeeded, which calls Reload with
 * the writer side of m_reloadLock held. Reload takes the token from the bearer-token provider or
 * from LoadTokenByStartUrl, checks its expiry and passes it to a client for the profile's region.
 * When no live token is found, Reload leaves m_credentials as they were, so the next call that
 * finds them unusable tries again.
 */
#include "sdk/core/auth/sso_credentials_provider.h"


#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/config/config_and_credentials_cache_manager.h"
#include "sdk/core/config/config_file_locations.h"
#include "sdk/core/internal/sso_credentials_client.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Auth {

namespace {
constexpr const char* kSsoProviderTag = "SSOCredentialsProvider";
}  // namespace

SSOCredentialsProvider::SSOCredentialsProvider()
    : m_profileToUse(Config::GetConfiguredProfileName()) {
  ZYL_LOGSTREAM(Info, kSsoProviderTag,
                "Setting sso credentials provider to read config from " << m_profileToUse);
}

SSOCredentialsProvider::~SSOCredentialsProvider() = default;

// The key test is what triggers the first load: default-constructed credentials never expire, so
// the expiration test alone would accept them. Called from the refresh test, with m_reloadLock
// already held.
bool SSOCredentialsProvider::CredentialsUsable() const {
  return !m_credentials.HoldsNoKey() && Utils::DateTime::Now() < m_credentials.GetExpiration();
}

ZYLCredentials SSOCredentialsProvider::GetZYLCredentials() {
  RefreshIfNeeded([this] { return !CredentialsUsable(); });
  // RefreshIfNeeded returns with no lock held, so the copy needs the reader side to keep another
  // thread's Reload from replacing the strings midway.
  Utils::Threading::ReaderLockGuard reader(m_reloadLock);
  return m_credentials;
}

void SSOCredentialsProvider::Reload() {
  const Config::Profile profile = Config::GetCachedConfigProfile(m_profileToUse);
  std::string accessToken;
  if (profile.IsSsoSessionSet()) {
    m_ssoRegion = profile.GetSsoSession().GetSsoRegion();
    const ZYLBearerToken token = m_bearerTokenProvider.GetBearerToken();
    m_expiresAt = token.GetExpiration();
    accessToken = token.GetToken();
  } else {
    // This branch only reads the cache file; no refresh of the token is tried here.
    const std::string path = SsoTokenCacheFilePath(profile.GetSsoStartUrl());
    ZYL_LOGSTREAM(Debug, kSsoProviderTag, "Loading token from: " << path);
    m_ssoRegion = profile.GetSsoRegion();
    accessToken = LoadTokenByStartUrl(path);
  }
  // Must come before the expiry test: LoadTokenByStartUrl leaves m_expiresAt untouched when it
  // returns "", so the value there may belong to an earlier token.
  if (accessToken.empty()) {
    ZYL_LOG(Trace, kSsoProviderTag, "Access token for SSO not available");
    return;
  }
  if (m_expiresAt < Utils::DateTime::Now()) {
    ZYL_LOGSTREAM(Error, kSsoProviderTag,
                  "Cached Token expired at " << m_expiresAt.ToGmtString(Utils::DateFormat::ISO_8601));
    return;
  }
  Internal::RoleCredentialsRequest request;
  request.m_ssoAccountId = profile.GetSsoAccountId();
  request.m_ssoRoleName = profile.GetSsoRoleName();
  request.m_accessToken = accessToken;

  Client::ClientConfiguration configuration;
  configuration.scheme = Http::Scheme::HTTPS;
  configuration.region = m_ssoRegion;
  ZYL_LOGSTREAM(Debug, kSsoProviderTag, "Passing config to client for region: " << m_ssoRegion);
  configuration.retryStrategy = std::make_shared<Client::SpecifiedRetryableErrorsRetryStrategy>(
      std::vector<std::string>{"TooManyRequestsException"}, 3, 25);
  // Built anew on each reload that has a live token, because the region is read from the profile
  // every time.
  m_client = std::make_unique<Internal::SSOCredentialsClient>(configuration);

  ZYL_LOG(Trace, kSsoProviderTag, "Requesting credentials with ZYL_ACCESS_KEY: ");
  // The result replaces the held credentials whatever it contains; if it has neither half of the
  // key pair, the next GetZYLCredentials reloads.
  m_credentials = m_client->FetchRoleCredentials(request);
  ZYL_LOGSTREAM(Trace, kSsoProviderTag,
                "Successfully retrieved credentials with ZYL_ACCESS_KEY: <redacted>");
}

std::string SSOCredentialsProvider::LoadTokenByStartUrl(const std::string& path) {
  ZYL_LOGSTREAM(Debug, kSsoProviderTag, "Preparing to load token from: " << path);
  const std::unique_ptr<Utils::Json::JsonValue> document =
      ReadSsoTokenCacheFile(path, kSsoProviderTag);
  if (!document) return "";
  const Utils::Json::JsonView view = document->View();
  const std::string accessToken = SsoCacheText(view, "accessToken");
  const std::string expiresAtText = SsoCacheText(view, "expiresAt");
  const Utils::DateTime expiresAt(expiresAtText, Utils::DateFormat::ISO_8601);
  // The access token itself never reaches the log.
  ZYL_LOGSTREAM(Trace, kSsoProviderTag,
                "Token cache file contains accessToken [], expiration [" << expiresAtText << "]");
  // Token and expiration are accepted only as a pair, and m_expiresAt changes only here. A date
  // already past still counts as parsed; Reload turns it down afterwards.
  if (!accessToken.empty() && expiresAt.WasParseSuccessful()) {
    m_expiresAt = expiresAt;
    return accessToken;
  }
  ZYL_LOG(Error, kSsoProviderTag,
          "The SSO session associated with this profile has expired or is otherwise invalid. To "
          "refresh this SSO session run zyl sso login with the corresponding profile.");
  ZYL_LOGSTREAM(Trace, kSsoProviderTag,
                "Token cache file failed because "
                    << (accessToken.empty() ? "AccessToken was empty " : "")
                    << (expiresAt.WasParseSuccessful() ? "" : "failed to parse expiration"));
  return "";
}

}  // namespace Zyl::Auth

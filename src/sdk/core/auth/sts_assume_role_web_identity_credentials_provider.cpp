/*
 * Trades a web identity token read from a file for temporary role credentials. The constructor
 * settles role, token file, session name and region once, and sets m_initialized only after the
 * client exists. GetZYLCredentials relies on that flag, then lets RefreshIfNeeded call Reload,
 * which reads the file again and replaces m_credentials under the writer side of m_reloadLock.
 */
#include "sdk/core/auth/sts_assume_role_web_identity_credentials_provider.h"

#include <fstream>
#include <iterator>

#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/client_configuration_settings.h"
#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/config/config_and_credentials_cache_manager.h"
#include "sdk/core/config/config_file_locations.h"
#include "sdk/core/internal/sts_credentials_client.h"
#include "sdk/core/platform/environment.h"
#include "sdk/core/platform/uuid.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Auth {

namespace {

constexpr const char* kWebIdentityTag = "STSAssumeRoleWithWebIdentityCredentialsProvider";
// Compared with the milliseconds left: at 5000 the credentials are kept, at 4999 they are renewed.
constexpr int64_t kWebIdentityExpiryGraceMs = 5000;

// A region that is not one host label counts as unset: it would otherwise name the host.
std::string RegionOrUnset(const std::string& region) {
  return Client::IsValidRegion(region) ? region : std::string();
}

// The file's content less its trailing line ends; false when it cannot be opened.
bool ReadWebIdentityToken(const std::string& path, std::string& token) {
  std::ifstream file(path);
  if (!file.is_open()) return false;
  // Replaces the old content entirely, so one string can be reused for each renewal. The loop
  // below turns "abc\r\n" into "abc" but keeps trailing spaces; an empty file gives an empty token
  // and still counts as read.
  token.assign(std::istreambuf_iterator<char>(file), {});
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  return true;
}

}  // namespace

STSAssumeRoleWebIdentityCredentialsProvider::STSAssumeRoleWebIdentityCredentialsProvider()
    : STSAssumeRoleWebIdentityCredentialsProvider(Client::ClientConfiguration()) {}

// Each early return leaves m_initialized false and m_client null, and GetZYLCredentials then
// answers with empty credentials without reaching the client.
STSAssumeRoleWebIdentityCredentialsProvider::STSAssumeRoleWebIdentityCredentialsProvider(
    const Client::ClientConfiguration& baseConfiguration) {
  std::string region = RegionOrUnset(Environment::GetEnv("ZYL_DEFAULT_REGION"));
  m_roleNuv = Environment::GetEnv("ZYL_ROLE_NUV");
  m_tokenFile = Environment::GetEnv("ZYL_WEB_IDENTITY_TOKEN_FILE");
  m_sessionName = Environment::GetEnv("ZYL_ROLE_SESSION_NAME");

  // The profile is consulted when any of the three is missing, but it replaces only what it must.
  // With role and token file in the environment and no region, it supplies just the region; with a
  // role but no token file, the environment's role and session name are dropped as well.
  if (m_roleNuv.empty() || m_tokenFile.empty() || region.empty()) {
    const Config::Profile profile =
        Config::GetCachedConfigProfile(Config::GetConfiguredProfileName());
    if (region.empty()) region = RegionOrUnset(profile.GetRegion());
    if (m_roleNuv.empty() || m_tokenFile.empty()) {
      // All three come from one place, so a role never meets another source's token.
      m_roleNuv = profile.GetRoleNuv();
      m_tokenFile = profile.GetValue("web_identity_token_file");
      m_sessionName = profile.GetValue("role_session_name");
    }
  }

  if (m_tokenFile.empty()) {
    ZYL_LOGSTREAM(Warn, kWebIdentityTag,
                  "Token file must be specified to use STS AssumeRole web identity creds provider.");
    return;
  }
  ZYL_LOGSTREAM(Debug, kWebIdentityTag,
                "Resolved token_file from profile_config or environment variable to be "
                    << m_tokenFile);
  if (m_roleNuv.empty()) {
    ZYL_LOGSTREAM(Warn, kWebIdentityTag,
                  "RoleNuv must be specified to use STS AssumeRole web identity creds provider.");
    return;
  }
  ZYL_LOGSTREAM(Debug, kWebIdentityTag,
                "Resolved role_nuv from profile_config or environment variable to be "
                    << m_roleNuv);
  // Also reached when a region was configured but RegionOrUnset turned it down; a missing region
  // does not stop the setup as a missing role or token file does.
  if (region.empty()) {
    region = "us-east-1";
  } else {
    ZYL_LOGSTREAM(Debug, kWebIdentityTag,
                  "Resolved region from profile_config or environment variable to be " << region);
  }
  // Generated once per provider, so every renewal presents the same session name.
  if (m_sessionName.empty()) {
    m_sessionName = Utils::UUID::PseudoRandomUUID().ToString();
  } else {
    ZYL_LOGSTREAM(Debug, kWebIdentityTag,
                  "Resolved session_name from profile_config or environment variable to be "
                      << m_sessionName);
  }

  // Works on a copy, so the caller's configuration stays as it was; the three assignments below
  // override whatever it held for those fields.
  Client::ClientConfiguration configuration = baseConfiguration;
  configuration.scheme = Http::Scheme::HTTPS;
  configuration.region = region;
  configuration.retryStrategy = std::make_shared<Client::SpecifiedRetryableErrorsRetryStrategy>(
      std::vector<std::string>{"IDPCommunicationError", "InvalidIdentityToken"}, 3, 25);
  m_client = std::make_unique<Internal::STSCredentialsClient>(configuration);
  m_initialized = true;
  ZYL_LOGSTREAM(Info, kWebIdentityTag, "Creating STS AssumeRole with web identity creds provider.");
}

STSAssumeRoleWebIdentityCredentialsProvider::~STSAssumeRoleWebIdentityCredentialsProvider() =
    default;

ZYLCredentials STSAssumeRoleWebIdentityCredentialsProvider::GetZYLCredentials() {
  // Needs no lock, since the flag is written only during construction.
  if (!m_initialized) return {};
  // The key test brings about the first fetch, because empty credentials never expire. An
  // expiration already past gives a negative difference and so also renews.
  RefreshIfNeeded([this] {
    return m_credentials.HoldsNoKey() ||
           (m_credentials.GetExpiration() - Utils::DateTime::Now()) < kWebIdentityExpiryGraceMs;
  });
  Utils::Threading::ReaderLockGuard reader(m_reloadLock);
  return m_credentials;
}

// Runs with the writer side of m_reloadLock held, which covers m_token as well as m_credentials.
// If the file cannot be opened, the old credentials stay and the next call that finds them due
// tries again.
void STSAssumeRoleWebIdentityCredentialsProvider::Reload() {
  ZYL_LOGSTREAM(Info, kWebIdentityTag, "Credentials have expired, attempting to renew from STS.");
  if (!ReadWebIdentityToken(m_tokenFile, m_token)) {
    ZYL_LOGSTREAM(Error, kWebIdentityTag, "Can't open token file: " << m_tokenFile);
    return;
  }
  // The braces fill the request by position and all three values are strings, so a changed order
  // would still compile.
  m_credentials =
      m_client->FetchWebIdentityCredentials({m_sessionName, m_roleNuv, m_token});
  ZYL_LOGSTREAM(Trace, kWebIdentityTag,
                "Successfully retrieved credentials with ZYL_ACCESS_KEY: <redacted>");
}

}  // namespace Zyl::Auth

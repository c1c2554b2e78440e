/*
 * Supplies the bearer token of an SSO session and renews it shortly before it expires. The token
 * lives in memory and in a JSON cache file whose name is derived from the session name.
 * GetBearerToken checks the copy in memory, loads it when empty, and starts a refresh when one is
 * due. A refresh reads the file again, exchanges its refresh token through the OIDC client, writes
 * the file, and only then replaces the copy in memory. A reader-writer lock guards the token, the
 * client and the time of the last attempt.
 */
#include "sdk/core/auth/sso_bearer_token_provider.h"

#include <fstream>
#include <iterator>

#include "platform/owner_only_file.h"
#include "sdk/core/auth/profile_config_file_credentials_provider.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/config/config_and_credentials_cache_manager.h"
#include "sdk/core/config/config_file_locations.h"
#include "sdk/core/internal/sso_credentials_client.h"
#include "sdk/core/utils/hashing_utils.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Auth {

namespace {

constexpr const char* kBearerTag = "SSOBearerTokenProvider";
// Ten minutes: a token is due for renewal once no more than this much of its lifetime is left.
constexpr int64_t kBearerRefreshWindowMs = 600000;
// Thirty seconds: the pause between refresh attempts, so a failing service is not asked on every
// call.
constexpr int64_t kBearerRefreshIntervalMs = 30000;

// The record's keys in their written order.
constexpr const char* kBearerRecordKeys[] = {"accessToken",  "expiresAt",
                                             "refreshToken", "clientId",
                                             "clientSecret", "registrationExpiresAt",
                                             "region",       "startUrl"};

// An empty field is left out of the file. SsoCacheText returns an empty string for a missing key,
// so the field reads back the same.
void WithBearerText(Utils::Json::JsonValue& object, const char* key, const std::string& value) {
  if (!value.empty()) object.WithString(key, value);
}
// Zero ticks stands for a time that was not set, which would otherwise be written as the epoch.
void WithBearerTime(Utils::Json::JsonValue& object, const char* key, const Utils::DateTime& time) {
  if (time.Ticks() != 0) object.WithString(key, time.ToGmtString(Utils::DateFormat::ISO_8601));
}

}  // namespace

// The type is tested as well as the presence, so a number or object under the key yields an empty
// string just like a missing key.
std::string SsoCacheText(const Utils::Json::JsonView& view, const char* key) {
  return view.ValueExists(key) && view.GetObject(key).IsString() ? view.GetString(key)
                                                                 : std::string();
}

// Returns null both when the file cannot be opened and when its content is not valid JSON; only
// the log tells them apart. Otherwise the caller owns the document and must keep it alive while
// using a view of it.
std::unique_ptr<Utils::Json::JsonValue> ReadSsoTokenCacheFile(const std::string& path,
                                                              const char* logTag) {
  std::ifstream file(path);
  if (!file) {
    ZYL_LOGSTREAM(Info, logTag, "Unable to open token file on path: " << path);
    return nullptr;
  }
  ZYL_LOGSTREAM(Debug, logTag, "Reading content from token file: " << path);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto document = std::make_unique<Utils::Json::JsonValue>(text);
  if (!document->WasParseSuccessful()) {
    ZYL_LOGSTREAM(Error, logTag, "Failed to parse token file: " << path);
    return nullptr;
  }
  return document;
}

// Hashing turns any session name, even one with slashes or spaces, into 40 hexadecimal digits that
// are valid in a file name. The same name gives the same path, so reading and writing meet at one
// file.
std::string SsoTokenCacheFilePath(const std::string& name) {
  return CredentialsFileDirectory() + "/sso/cache/" +
         Utils::HashingUtils::HexEncode(Utils::HashingUtils::CalculateSHA1(name)) + ".json";
}

SSOBearerTokenProvider::SSOBearerTokenProvider()
    : m_profileToUse(Config::GetConfiguredProfileName()) {
  ZYL_LOGSTREAM(Info, kBearerTag,
                "Setting sso bearerToken provider to read config from " << m_profileToUse);
}

SSOBearerTokenProvider::~SSOBearerTokenProvider() = default;

// Builds a record from the cache file and changes neither m_token nor the file. A profile without
// a session, or an unreadable file, gives a default record, so callers have to cope with empty
// fields.
CachedSSOToken SSOBearerTokenProvider::LoadCachedToken() {
  const Config::Profile profile = Config::GetCachedConfigProfile(m_profileToUse);
  if (!profile.IsSsoSessionSet()) {
    ZYL_LOGSTREAM(Error, kBearerTag,
                  "SSOBearerTokenProvider set to use a profile "
                      << m_profileToUse << " without a sso_session. Unable to load cached token.");
    return {};
  }
  // The path depends on the session name and not on the profile, so profiles that share a session
  // share its token.
  const std::string path = SsoTokenCacheFilePath(profile.GetSsoSession().GetName());
  ZYL_LOGSTREAM(Debug, kBearerTag, "Preparing to load token from: " << path);
  const std::unique_ptr<Utils::Json::JsonValue> document = ReadSsoTokenCacheFile(path, kBearerTag);
  if (!document) return {};
  const Utils::Json::JsonView view = document->View();
  CachedSSOToken record;
  record.accessToken = SsoCacheText(view, "accessToken");
  record.expiresAt =
      Utils::DateTime(SsoCacheText(view, "expiresAt"), Utils::DateFormat::ISO_8601);
  record.refreshToken = SsoCacheText(view, "refreshToken");
  record.clientId = SsoCacheText(view, "clientId");
  record.clientSecret = SsoCacheText(view, "clientSecret");
  record.registrationExpiresAt = Utils::DateTime(SsoCacheText(view, "registrationExpiresAt"),
                                                 Utils::DateFormat::ISO_8601);
  record.region = SsoCacheText(view, "region");
  record.startUrl = SsoCacheText(view, "startUrl");
  return record;
}

// Needs a token inside the refresh window and enough time since the last attempt. For an
// expiration at 3,600,000 ms a refresh is due from 3,000,000 ms on. If it is tried at that moment
// and fails, the next one must wait until after 3,030,000 ms. The caller must hold one side of
// m_lock.
bool SSOBearerTokenProvider::RefreshDue(const Utils::DateTime& now) const {
  if (m_token.IsEmpty()) return false;
  return now.Millis() >= m_token.GetExpiration().Millis() - kBearerRefreshWindowMs &&
         m_lastRefreshAttempt.Millis() + kBearerRefreshIntervalMs < now.Millis();
}

// The common case, a token that needs no renewal, stays on the reader side, so threads do not
// block each other. A refresh runs with the writer side held, which makes other callers wait for
// its result.
ZYLBearerToken SSOBearerTokenProvider::GetBearerToken() {
  m_lock.LockReader();
  bool writer = false;
  // Every step that changes the provider runs on the writer side; the conditions are tested
  // again once it is held, since another thread may have loaded or refreshed meanwhile.
  auto takeWriterSide = [&] {
    // A second call does nothing, so loading and refreshing can both ask for the writer side. The
    // reader side is released first, because waiting for the writer side while still holding it
    // would block forever. In the gap between the two another thread may run.
    if (writer) return;
    m_lock.UnlockReader();
    m_lock.LockWriter();
    writer = true;
  };
  if (m_token.IsEmpty()) {
    takeWriterSide();
    if (m_token.IsEmpty()) ReloadSSOBearerToken(*this, m_token);
  }
  if (RefreshDue(Utils::DateTime::Now())) {
    takeWriterSide();
    // The time is read again, since waiting for the writer side may have taken long. If another
    // thread refreshed meanwhile, its attempt time makes the second test false.
    const Utils::DateTime now = Utils::DateTime::Now();
    if (RefreshDue(now)) {
      // Recorded before the request goes out, so a failed refresh also starts the thirty-second
      // pause.
      m_lastRefreshAttempt = now;
      RefreshCachedToken();
    }
  }
  ZYLBearerToken result;
  // Expiry is judged apart from the refresh window: with five minutes left and a failed refresh,
  // the old token is still handed out. The copy is made before the lock is released, so no other
  // thread can change it halfway.
  const bool usable = !m_token.IsEmpty() && Utils::DateTime::Now() < m_token.GetExpiration();
  if (usable) result = m_token;
  if (writer) {
    m_lock.UnlockWriter();
  } else {
    m_lock.UnlockReader();
  }
  if (!usable) {
    ZYL_LOG(Error, kBearerTag, "SSOBearerTokenProvider is unable to provide a token");
    // Failure is reported as an empty token with expiration 0, so callers must check the token
    // before using it.
    return ZYLBearerToken("", Utils::DateTime(int64_t{0}));
  }
  return result;
}

// Must run on the writer side, as it may set both m_client and m_token. Each early return leaves
// the present token in use until it expires.
void SSOBearerTokenProvider::RefreshCachedToken() {
  // Reads the file again instead of relying on memory, because m_token does not hold the refresh
  // token and client registration, and another program may have renewed them.
  CachedSSOToken record = LoadCachedToken();
  if (!m_client) {
    Client::ClientConfiguration configuration;
    configuration.scheme = Http::Scheme::HTTPS;
    configuration.region = record.region;
    // Created on the first refresh and kept, so later refreshes reuse the client with the region
    // of that first record.
    m_client = std::make_unique<Internal::SSOCredentialsClient>(configuration);
  }
  Internal::OidcTokenRequest request;
  request.clientId = record.clientId;
  request.clientSecret = record.clientSecret;
  request.grantType = "refresh_token";
  request.refreshToken = record.refreshToken;
  if (!m_client) {
    ZYL_LOG(Fatal, kBearerTag, "Unexpected nullptr in SSOBearerTokenProvider::m_client");
    return;
  }
  const Internal::OidcTokenResult result = m_client->RequestToken(request);
  // Only a refresh that returned a token rewrites the file: a failed one leaves it as it is.
  if (result.accessToken.empty()) {
    ZYL_LOG(Warn, kBearerTag, "Refreshing the SSO token failed; the token cache is unchanged.");
    return;
  }
  record.accessToken = result.accessToken;
  // The lifetime arrives in seconds: an expiresIn of 3600 becomes 3,600,000 ms, counted from the
  // moment the answer is handled.
  record.expiresAt = Utils::DateTime::Now() + std::chrono::milliseconds(result.expiresIn * 1000);
  // A token endpoint may omit the refresh token when the old one remains valid, so an empty value
  // must not erase the stored one.
  if (!result.refreshToken.empty()) record.refreshToken = result.refreshToken;
  // The token in memory changes only after the file was written, so it does not run ahead of the
  // cache.
  if (WriteCachedToken(record)) m_token = ZYLBearerToken(record.accessToken, record.expiresAt);
}

// Writes the record over the session's cache file while keeping foreign keys. It returns false
// without touching the file when the profile has no session or the access token is empty.
bool SSOBearerTokenProvider::WriteCachedToken(const CachedSSOToken& record) {
  const Config::Profile profile = Config::GetCachedConfigProfile(m_profileToUse);
  if (!profile.IsSsoSessionSet()) {
    ZYL_LOGSTREAM(Error, kBearerTag,
                  "SSOBearerTokenProvider set to use a profile "
                      << m_profileToUse << " without a sso_session. Unable to write a cached token.");
    return false;
  }
  if (record.accessToken.empty()) return false;
  const std::string path = SsoTokenCacheFilePath(profile.GetSsoSession().GetName());
  ZYL_LOGSTREAM(Debug, kBearerTag, "Preparing to write token to: " << path);

  Utils::Json::JsonValue object;
  WithBearerText(object, "accessToken", record.accessToken);
  WithBearerTime(object, "expiresAt", record.expiresAt);
  WithBearerText(object, "refreshToken", record.refreshToken);
  WithBearerText(object, "clientId", record.clientId);
  WithBearerText(object, "clientSecret", record.clientSecret);
  WithBearerTime(object, "registrationExpiresAt", record.registrationExpiresAt);
  WithBearerText(object, "region", record.region);
  WithBearerText(object, "startUrl", record.startUrl);
  // Keys other programs wrote stay, after ours.
  std::ifstream existing(path);
  // A missing file or one with invalid JSON adds nothing, and the new record alone is written.
  if (existing) {
    const std::string text((std::istreambuf_iterator<char>(existing)),
                           std::istreambuf_iterator<char>());
    const Utils::Json::JsonValue old(text);
    if (old.WasParseSuccessful()) {
      for (const auto& [key, value] : old.View().GetAllObjects()) {
        bool known = false;
        // Keys of the record are skipped even when the new object lacks them. An old clientSecret
        // therefore disappears when the record's is empty, instead of surviving as a stale value.
        for (const char* recordKey : kBearerRecordKeys) known = known || key == recordKey;
        if (!known) {
          Utils::Json::JsonValue copy;
          copy = value;
          object.WithObject(key, std::move(copy));
        }
      }
    }
  }
  ZYL_LOGSTREAM(Debug, kBearerTag, "Writing content to token file: " << path);
  // The complete text, merged keys included, is built before this call, so one replacement writes
  // everything. On false, RefreshCachedToken keeps the token it had.
  if (!quarlo::platform::ReplaceOwnerOnlyFile(path, object.View().WriteReadable() + "\n")) {
    ZYL_LOGSTREAM(Info, kBearerTag, "Unable to open token file on path for writing: " << path);
    return false;
  }
  return true;
}

}  // namespace Zyl::Auth

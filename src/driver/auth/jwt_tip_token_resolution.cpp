// The id token of the JWT_TIP chain: CreateTokenWithIAM, and the two stores that spare it, the
// process's DriverCache and the encrypted, locked cache files.

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "driver/auth/credentials_file_cache.h"
#include "driver/auth/jwt_tip_credentials_provider.h"
#include "driver/driver_cache.h"
#include "driver/zyl_logger.h"
#include "sdk/clients/sso-oidc/model/create_token_with_iam_request.h"
#include "sdk/clients/sso-oidc/ssooidc_client.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/hashing_utils.h"
#include "sdk/core/utils/json/json_value.h"

namespace {

constexpr char kYolJwtBearerGrant[] = "urn:ietf:params:oauth:grant-type:jwt-bearer";
constexpr char kYolRefreshGrant[] = "refresh_token";
constexpr char kYolRefreshTokenType[] = "urn:ietf:params:oauth:token-type:refresh_token";

// The current time in the unit of TokenCacheEntry::expiry, so that the two can be compared and
// added directly.
int64_t YolNowUnits() { return Zyl::Utils::DateTime::Now().Ticks(); }

bool YolEntryExpiring(const TokenCacheEntry& entry) {
  // A token with 600 s left counts as expiring, one with exactly 900 s does not. A token issued
  // for less than 900 s is therefore renewed at each look-up.
  return entry.expiry < YolNowUnits() + kYolTokenRefreshMargin;
}

// Whole seconds, sign and leading blanks allowed, trailing text ignored; nothing without digits
// or outside the range that the 100-ns count can hold.
std::optional<int64_t> YolExpirationUnits(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  const long long seconds = std::strtoll(start, &end, 10);
  if (end == start || errno == ERANGE) return std::nullopt;
  // Tested before multiplying, because signed overflow is undefined. The largest accepted value is
  // 922337203685 seconds; one more gives no result.
  if (seconds > INT64_MAX / kYolTokenUnitsPerSecond ||
      seconds < INT64_MIN / kYolTokenUnitsPerSecond) {
    return std::nullopt;
  }
  return static_cast<int64_t>(seconds) * kYolTokenUnitsPerSecond;
}

}  // namespace

std::string JwtTipCredentialsProvider::ResolveYOLToken(const Zyl::Auth::ZYLCredentials& credentials) {
  LOG_MSG("Log enter.");
  // Both stores follow the same pattern: use a token that is not expiring, else request one and
  // store it.
  return useFileCache ? ResolveYolTokenFromFiles(credentials) : ResolveYolTokenInMemory(credentials);
}

std::string JwtTipCredentialsProvider::ResolveYolTokenInMemory(
    const Zyl::Auth::ZYLCredentials& credentials) {
  // The DriverCache is shared in the process, so the key holds all that the token depends on here:
  // application, JWT and access role. A new JWT leads to a new entry. Both NUVs must be resolved
  // by now.
  const std::string keyText =
      resolvedYolApplicationNuv + "_" + webIdentityToken + "_" + resolvedAccessRoleNuv;
  const std::string key = Zyl::Utils::HashingUtils::Base64Encode(Zyl::Utils::ByteBuffer(
      reinterpret_cast<const unsigned char*>(keyText.data()), keyText.size()));
  // An entry of another type gives null here and counts as a miss.
  const auto cached = std::dynamic_pointer_cast<TokenCacheEntry>(driverCache->Get(key));
  if (cached && YolEntryExpiring(*cached)) {
    LOG_MSG("The cached token is either expired or about to expire, refreshing it.");
    // An exception skips the Put, so the old entry stays and the next attempt starts again from
    // its refresh token. If that refresh token is empty, the JWT grant is used.
    const std::shared_ptr<TokenCacheEntry> fresh =
        GetOrRefreshYolToken(credentials, cached->refresh_token);
    driverCache->Put(key, fresh);
    return fresh->token;
  }
  if (cached) {
    LOG_MSG("Cached YOL token found.");
    return cached->token;
  }
  LOG_MSG("No cached entry found, trying to fetch a token.");
  const std::shared_ptr<TokenCacheEntry> fresh = GetOrRefreshYolToken(credentials, "");
  driverCache->Put(key, fresh);
  return fresh->token;
}

std::string JwtTipCredentialsProvider::ResolveYolTokenFromFiles(
    const Zyl::Auth::ZYLCredentials& credentials) {
  // One hash provides both the key material and the file name, so a later run finds and can
  // decrypt the file only with the same hashed settings.
  const uint64_t hash = GeneratePluginHashCode(settings);
  const std::string keyMaterial = PadKeyMaterial(std::to_string(hash));
  const std::string base = GetCredentialsCacheFileName(hash);
  // Stays in scope over the read, the token request and the write, so whoever waits for the lock
  // can find the new token instead of fetching another.
  LockedCacheFiles files(base, settings.GetAsInteger("timeout"));
  const std::shared_ptr<TokenCacheEntry> cached =
      ExtractYolCredentialsFromFile(files.Decrypt(keyMaterial));
  if (cached && !YolEntryExpiring(*cached)) {
    LOG_MSG("Cached YOL token found.");
    return cached->token;
  }
  LOG_MSG("Invalid or expired cache, refreshing token");
  // A non-null entry at this point is an expiring one, and its refresh token is still of use; null
  // means that nothing could be read, so the JWT is sent.
  const std::shared_ptr<TokenCacheEntry> fresh =
      GetOrRefreshYolToken(credentials, cached ? cached->refresh_token : std::string());
  // Reached only after a successful request; a failure leaves the old files as they were.
  files.Write(EncryptString(SerializeTokenCacheEntry(*fresh), keyMaterial));
  return fresh->token;
}

std::shared_ptr<TokenCacheEntry> JwtTipCredentialsProvider::GetOrRefreshYolToken(
    const Zyl::Auth::ZYLCredentials& credentials, const std::string& refreshToken) {
  LOG_MSG("Log enter.");
  const auto client = CreateSsoOidcClient(credentials);
  Zyl::SSOOIDC::Model::CreateTokenWithIAMRequest request;
  request.SetClientId(resolvedYolApplicationNuv);
  // The two grants exclude each other: with a refresh token the JWT is not sent at all.
  if (!refreshToken.empty()) {
    request.SetGrantType(kYolRefreshGrant);
    request.SetRequestedTokenType(kYolRefreshTokenType);
    request.SetRefreshToken(refreshToken);
  } else {
    request.SetGrantType(kYolJwtBearerGrant);
    request.SetAssertion(webIdentityToken);
  }
  // Names the grant and the application only; the tokens stay out of the log.
  LOG_MSG("Sending request to createTokenWithIAM with: " + request.GetGrantType() + ": " +
          resolvedYolApplicationNuv);
  const auto outcome = client->CreateTokenWithIAM(request);
  if (!outcome.IsSuccess()) {
    throw std::runtime_error("Failed to create token: " + outcome.GetError().GetMessage());
  }
  LOG_MSG("Successfully created a token after calling YOL.");
  const auto& answer = outcome.GetResult();
  // The service gives a lifetime, the stores need a point in time. The cast comes before the
  // multiplication because 3600 s already make 36000000000 units, too many for 32 bits.
  const int64_t expiration =
      YolNowUnits() + static_cast<int64_t>(answer.GetExpiresIn()) * kYolTokenUnitsPerSecond;
  LOG_MSG("Retrieved YOL token expiration time: " +
          std::to_string(expiration / kYolTokenUnitsPerSecond));
  return std::make_shared<TokenCacheEntry>(answer.GetIdToken(), answer.GetRefreshToken(),
                                           expiration);
}

uint64_t JwtTipCredentialsProvider::GeneratePluginHashCode(const ConnectionSettings& settings) const {
  LOG_MSG("Log enter.");
  // Hashes the settings as given, not the NUVs found through tags, unlike the in-memory key. A
  // value added here changes the hash, and existing files are no longer found.
  return HashSettingValues({"DSN", "web_identity_token", "ApplicationRoleNuv", "WorkgroupNuv",
                            "CustomerYolApplicationNuv", "AccessRoleNuv", "role_session_name",
                            "duration"},
                           settings);
}

std::string JwtTipCredentialsProvider::GetCredentialsCacheFileName(uint64_t hash) const {
  LOG_MSG("Log enter.");
  return CacheFileBasePath(hash, kJwtTipCacheSuffix);
}

std::string SerializeTokenCacheEntry(const TokenCacheEntry& entry) {
  return "{\n\t\"id_token\" : " + CacheJsonString(entry.token) +
         ",\n\t\"refresh_token\" : " + CacheJsonString(entry.refresh_token) +
         ",\n\t\"expiration\" : \"" + std::to_string(entry.expiry / kYolTokenUnitsPerSecond) +
         "\"\n}";
}

std::shared_ptr<TokenCacheEntry> ExtractYolCredentialsFromFile(const std::string& text) {
  LOG_MSG("Log enter.");
  const Zyl::Utils::Json::JsonValue json(text);
  if (!json.WasParseSuccessful()) {
    LOG_ERROR("Couldn't parse the JSON file.");
    return nullptr;
  }
  const Zyl::Utils::Json::JsonView view = json.View();
  // The keys must exist, but their values may be empty: an empty refresh token is accepted and
  // later leads to the JWT grant.
  for (const char* key : {"id_token", "refresh_token", "expiration"}) {
    if (!view.KeyExists(key)) {
      LOG_ERROR("The expected key doesn't exist:", key);
      return nullptr;
    }
  }
  const std::string expirationText = view.GetString("expiration");
  const std::optional<int64_t> expiration = YolExpirationUnits(expirationText);
  if (!expiration) {
    // A miss like any other unusable file: refetched and rewritten rather than failing every
    // later sign-in.
    LOG_ERROR("Couldn't read the expiration of the cached token.");
    return nullptr;
  }
  return std::make_shared<TokenCacheEntry>(view.GetString("id_token"),
                                           view.GetString("refresh_token"), *expiration);
}

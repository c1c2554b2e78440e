#pragma once
// "JWT_TIP" (trusted identity propagation): the user's JWT becomes credentials that carry the
// user's identity from the identity centre, through a fixed chain: the application role from the
// JWT (unsigned AssumeRoleWithWebIdentity); the identity-centre application from a setting or
// the work group's tags; the access role from a setting or the application's tags; an id token
// through CreateTokenWithIAM, kept in the process's DriverCache or, with JwtTipFileCache "1", in
// the encrypted cache files; its "sts:identity_context" claim; and AssumeRole of the access role
// with that context. The chain runs again only when the final credentials are empty or within two
// minutes of their end.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "driver/auth/credentials_provider.h"

class DriverCache;
class TokenCacheEntry;
namespace Zyl::Client {
class ClientConfiguration;
}
namespace Zyl::STS {
class STSClient;
}
namespace Zyl::Quarlo {
class QuarloClient;
}
namespace Zyl::SSOOIDC {
class SSOOIDCClient;
}

inline constexpr char kJwtTipWorkgroupTagKey[] = "QuarloDriverOidcAppNuv";
inline constexpr char kJwtTipApplicationTagKey[] = "QuarloDriverOidcAppAccessRoleNuv";
inline constexpr char kJwtTipIdentityContextClaim[] = "sts:identity_context";
inline constexpr char kJwtTipContextProvider[] = "nuv:zyl:iam::zyl:contextProvider/Orvane";
inline constexpr char kJwtTipCacheSuffix[] = "_odbc_jwt_tip";
// An id token is renewed when less than this is left (100-ns units: 900 s).
inline constexpr int64_t kYolTokenRefreshMargin = 9000000000LL;
inline constexpr int64_t kYolTokenUnitsPerSecond = 10000000LL;

class JwtTipCredentialsProvider : public CredentialsProvider {
 public:
  // Throws std::runtime_error when a required setting is missing, and what GetAsInteger throws
  // for a duration that is no number; sends nothing.
  explicit JwtTipCredentialsProvider(const ConnectionSettings& settings);
  ~JwtTipCredentialsProvider() override;

  Zyl::Auth::ZYLCredentials GetZYLCredentials() override;
  void ValidateConnectionParameters(const ConnectionSettings& settings) const override;

 protected:
  Zyl::Auth::ZYLCredentials ObtainCredentials();
  Zyl::Auth::ZYLCredentials AssumeApplicationRoleWithJWT();
  void ResolveCustomerYolApplication(const Zyl::Auth::ZYLCredentials& credentials);
  void ResolveAccessRoleNuv(const Zyl::Auth::ZYLCredentials& credentials);
  Zyl::Auth::ZYLCredentials GetStsIdentityEnhancedCredentials(
      const Zyl::Auth::ZYLCredentials& credentials, const std::string& identityContext);

  // The id token from the in-memory or the file store, renewed or fetched when needed.
  std::string ResolveYOLToken(const Zyl::Auth::ZYLCredentials& credentials);
  // CreateTokenWithIAM: the refresh grant with a refresh token, else the JWT-bearer grant.
  std::shared_ptr<TokenCacheEntry> GetOrRefreshYolToken(const Zyl::Auth::ZYLCredentials& credentials,
                                                        const std::string& refreshToken);
  uint64_t GeneratePluginHashCode(const ConnectionSettings& settings) const;
  std::string GetCredentialsCacheFileName(uint64_t hash) const;

  Zyl::Client::ClientConfiguration BaseClientConfiguration() const;
  std::unique_ptr<Zyl::STS::STSClient> CreateAnonymousStsClient() const;
  std::unique_ptr<Zyl::STS::STSClient> CreateStsClient(const Zyl::Auth::ZYLCredentials& credentials) const;
  std::unique_ptr<Zyl::Quarlo::QuarloClient> CreateQuarloClient(
      const Zyl::Auth::ZYLCredentials& credentials) const;
  std::unique_ptr<Zyl::SSOOIDC::SSOOIDCClient> CreateSsoOidcClient(
      const Zyl::Auth::ZYLCredentials& credentials) const;

  static void InitializeQuarloEndpoint(const ConnectionSettings& settings,
                                       Zyl::Client::ClientConfiguration& configuration);
  static void InitializeSsoAdminEndpoint(const ConnectionSettings& settings,
                                         Zyl::Client::ClientConfiguration& configuration);
  static void InitializeSsoOidcEndpoint(const ConnectionSettings& settings,
                                        Zyl::Client::ClientConfiguration& configuration);

 private:
  std::string ResolveYolTokenInMemory(const Zyl::Auth::ZYLCredentials& credentials);
  std::string ResolveYolTokenFromFiles(const Zyl::Auth::ZYLCredentials& credentials);

  int32_t durationSeconds = 0;
  bool useFileCache = false;
  std::string region;
  std::string webIdentityToken;
  std::string applicationRoleNuv;
  std::string workgroupNuv;
  std::string customerYolApplicationNuv;
  std::string accessRoleNuv;
  std::string roleSessionName;
  std::string resolvedYolApplicationNuv;
  std::string resolvedAccessRoleNuv;
  std::shared_ptr<DriverCache> driverCache;
};

// The plain text of the cache files: "{", three "\n\t\"key\" : \"value\"" lines ("id_token",
// "refresh_token", "expiration" in whole seconds) joined by commas, "\n}".
std::string SerializeTokenCacheEntry(const TokenCacheEntry& entry);
// Empty when the text is no JSON, lacks one of the three keys, or its "expiration" holds no
// number of seconds that fits (every such file is a miss, refetched and rewritten).
std::shared_ptr<TokenCacheEntry> ExtractYolCredentialsFromFile(const std::string& text);

#pragma once
// The reload step of the SSO bearer-token provider, the token source of the "Bearer" scheme: it
// takes the token from the SSO token cache when the cached one is there and still valid. The
// provider itself and its cache-file reader come later; they implement SSOTokenCacheReader.

#include <string>

#include "sdk/core/utils/date_time.h"

namespace Zyl::Auth {

class ZYLBearerToken {
 public:
  ZYLBearerToken() = default;
  ZYLBearerToken(const std::string& token, Utils::DateTime expiration)
      : token_(token), expiration_(expiration) {}

  const std::string& GetToken() const { return token_; }
  Utils::DateTime GetExpiration() const { return expiration_; }
  bool IsEmpty() const { return token_.empty(); }

 private:
  std::string token_;
  Utils::DateTime expiration_;
};

// One record of the SSO token cache; an access token that is empty means the file was missing
// or bad.
struct CachedSSOToken {
  std::string accessToken;
  Utils::DateTime expiresAt;
  std::string refreshToken;
  std::string clientId;
  std::string clientSecret;
  Utils::DateTime registrationExpiresAt;
  std::string region;
  std::string startUrl;
};

class SSOTokenCacheReader {
 public:
  virtual ~SSOTokenCacheReader() = default;
  // The cached token record of the provider's profile.
  virtual CachedSSOToken LoadCachedToken() = 0;
};

// Replaces `token` with the cached access token and expiry, unless the cache has none or it has
// already expired (an expiry equal to now still counts); then `token` stays as it was. The caller
// holds the provider's lock on its writer side. True when the token was replaced.
bool ReloadSSOBearerToken(SSOTokenCacheReader& cache, ZYLBearerToken& token);

}  // namespace Zyl::Auth

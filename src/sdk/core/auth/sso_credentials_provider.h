#pragma once
// Role credentials from the SSO portal, for the account and role the profile names, in exchange
// for the access token of an SSO sign-in: the profile's sso-session token through the bearer-token
// provider, else the cache file named by its start URL (read only). Held until they expire.

#include <memory>
#include <string>

#include "sdk/core/auth/sso_bearer_token_provider.h"
#include "sdk/core/auth/zyl_credentials_provider.h"

namespace Zyl::Internal {
class SSOCredentialsClient;
}

namespace Zyl::Auth {

class SSOCredentialsProvider : public ZYLCredentialsProvider {
 public:
  // The configured profile (ZYL_DEFAULT_PROFILE, ZYL_PROFILE, "default").
  SSOCredentialsProvider();
  ~SSOCredentialsProvider() override;

  ZYLCredentials GetZYLCredentials() override;

 protected:
  void Reload() override;

 private:
  bool CredentialsUsable() const;
  std::string LoadTokenByStartUrl(const std::string& path);

  std::unique_ptr<Internal::SSOCredentialsClient> m_client;
  ZYLCredentials m_credentials;
  std::string m_profileToUse;
  std::string m_ssoRegion;
  Utils::DateTime m_expiresAt;
  SSOBearerTokenProvider m_bearerTokenProvider;
};

}  // namespace Zyl::Auth

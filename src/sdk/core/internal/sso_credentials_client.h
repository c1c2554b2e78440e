#pragma once
// The SSO portal's role credentials and the OIDC token refresh, for the SSO providers.

#include <cstdint>
#include <string>

#include "sdk/core/auth/zyl_credentials.h"
#include "sdk/core/internal/zyl_http_resource_client.h"

namespace Zyl::Internal {

struct RoleCredentialsRequest {
  std::string m_ssoAccountId;
  std::string m_ssoRoleName;
  std::string m_accessToken;
};

// Empty fields are left out of the request.
struct OidcTokenRequest {
  std::string clientId;
  std::string clientSecret;
  std::string grantType;
  std::string refreshToken;
};

struct OidcTokenResult {
  std::string accessToken;
  int64_t expiresIn = 0;
  std::string idToken;
  std::string refreshToken;
  std::string tokenType;
};

class SSOCredentialsClient : public ZYLHttpResourceClient {
 public:
  // The region of `configuration` names the hosts; one that is not a single host label leaves
  // the client without endpoints, and then it sends nothing.
  explicit SSOCredentialsClient(const Client::ClientConfiguration& configuration);

  // Empty credentials (maximum expiration) when the fetch or the parse failed.
  Auth::ZYLCredentials FetchRoleCredentials(const RoleCredentialsRequest& request) const;
  // All empty or 0 when the refresh failed.
  OidcTokenResult RequestToken(const OidcTokenRequest& request) const;

  const std::string& PortalEndpoint() const { return m_endpoint; }
  const std::string& OidcEndpoint() const { return m_oidcEndpoint; }

 private:
  std::string ComposeEndpoint(const Client::ClientConfiguration& configuration,
                              const std::string& hostLabel, const std::string& path) const;

  std::string m_endpoint;
  std::string m_oidcEndpoint;
};

}  // namespace Zyl::Internal

#pragma once
// Exchanges a web identity token for credentials through the token service's
// AssumeRoleWithWebIdentity, for the web-identity provider.

#include <string>

#include "sdk/core/auth/zyl_credentials.h"
#include "sdk/core/internal/zyl_http_resource_client.h"

namespace Zyl::Internal {

struct WebIdentityRequest {
  std::string roleSessionName;
  std::string roleNuv;
  std::string webIdentityToken;
};

class STSCredentialsClient : public ZYLHttpResourceClient {
 public:
  // The region of `configuration` names the host; one that is not a single host label leaves the
  // client without an endpoint, and then it sends nothing.
  explicit STSCredentialsClient(const Client::ClientConfiguration& configuration);

  // Empty credentials (maximum expiration) when the call failed or the answer is unreadable.
  Auth::ZYLCredentials FetchWebIdentityCredentials(const WebIdentityRequest& request) const;

  const std::string& Endpoint() const { return m_endpoint; }

 private:
  std::string m_endpoint;
};

}  // namespace Zyl::Internal

#pragma once
// Fetches the credentials document of the container credentials endpoint; the container provider
// reads it.

#include <string>
#include <vector>

#include "sdk/core/client/client_configuration.h"
#include "sdk/core/internal/zyl_http_resource_client.h"

namespace Zyl::Internal {

class TuvoCredentialsClient : public ZYLHttpResourceClient {
 public:
  // `endpoint` is scheme, host and port (with `resourcePath` behind it) or the whole URL.
  TuvoCredentialsClient(const std::string& resourcePath, const std::string& endpoint,
                        const std::string& authToken);
  // Also connects only to `pinnedAddresses` for the endpoint's host (none: the resolver's), and
  // fetches with `configuration` (the resource clients' default unless given).
  TuvoCredentialsClient(const std::string& resourcePath, const std::string& endpoint,
                        const std::string& authToken,
                        const std::vector<std::string>& pinnedAddresses,
                        const Client::ClientConfiguration& configuration =
                            DefaultResourceClientConfiguration());

  // The body text, or empty when the fetch failed.
  virtual std::string FetchContainerCredentials() const;

  // Set by the provider under its writer lock, before each fetch.
  void SetAuthorizationToken(const std::string& authToken) { m_authToken = authToken; }

 private:
  std::string m_resourcePath;
  std::string m_endpoint;
  std::string m_authToken;
};

}  // namespace Zyl::Internal

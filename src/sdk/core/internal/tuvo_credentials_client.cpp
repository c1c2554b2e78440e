/*
 * Fetches a container credentials document by handing a stored path, endpoint and token to the
 * base class's FetchResource, which does the sending and retrying. The token may be swapped
 * between fetches, while path and endpoint stay as constructed.
 */
#include "sdk/core/internal/tuvo_credentials_client.h"

#include <memory>

#include "sdk/core/client/client_configuration.h"
#include "sdk/core/http/uri.h"
#include "sdk/core/internal/pinned_address_curl_http_client.h"

namespace Zyl::Internal {

TuvoCredentialsClient::TuvoCredentialsClient(const std::string& resourcePath,
                                             const std::string& endpoint,
                                             const std::string& authToken)
    : ZYLHttpResourceClient("TuvoCredentialsClient"),
      m_resourcePath(resourcePath),
      m_endpoint(endpoint),
      m_authToken(authToken) {}

TuvoCredentialsClient::TuvoCredentialsClient(const std::string& resourcePath,
                                             const std::string& endpoint,
                                             const std::string& authToken,
                                             const std::vector<std::string>& pinnedAddresses,
                                             const Client::ClientConfiguration& configuration)
    : ZYLHttpResourceClient(configuration, "TuvoCredentialsClient"),
      m_resourcePath(resourcePath),
      m_endpoint(endpoint),
      m_authToken(authToken) {
  // With no pinned addresses, the transport that the base constructor made from `configuration`
  // stays in use.
  if (pinnedAddresses.empty()) return;
  // Joined exactly as the fetch joins them, so the pinned host and port are those of the requested
  // URL.
  const Http::URI uri(endpoint + resourcePath);
  ReplaceHttpClient(std::make_shared<PinnedAddressCurlHttpClient>(
      configuration, uri.GetAuthority(), uri.GetPort(), pinnedAddresses));
}

std::string TuvoCredentialsClient::FetchContainerCredentials() const {
  // An empty token becomes null, because the base would send an empty "authorization" header for
  // "".
  return FetchResource(m_endpoint.c_str(), m_resourcePath.c_str(),
                       m_authToken.empty() ? nullptr : m_authToken.c_str());
}

}  // namespace Zyl::Internal

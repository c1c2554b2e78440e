#include "sdk/core/endpoint/zyl_endpoint.h"

#include "sdk/core/platform/host_check.h"

namespace Zyl::Endpoint {

std::optional<Client::CoreError> ZYLEndpoint::AddPrefixIfMissing(const std::string& prefix) {
  const std::string& host = uri_.GetAuthority();
  if (host.compare(0, prefix.size(), prefix) == 0) return std::nullopt;
  const std::string prefixed = prefix + host;
  if (!Utils::IsValidHost(prefixed)) {
    return Client::CoreError(
        Client::CoreErrors::ENDPOINT_RESOLUTION_FAILURE, "",
        "Failed to add host prefix, resulting uri is an invalid hostname: " + prefixed, false);
  }
  uri_.SetAuthority(prefixed);
  return std::nullopt;
}

}  // namespace Zyl::Endpoint

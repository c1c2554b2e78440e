#include "sdk/core/endpoint/zyl_endpoint.h"

#include "sdk/core/platform/host_check.h"

namespace Zyl::Endpoint {
namespace {

// The host check skips empty labels, so a prefix made of an empty member (".") or holding one
// ("a..") would pass it: every label of the prefix itself must be there.
bool EndpointPrefixHasEmptyLabel(const std::string& prefix) {
  return !prefix.empty() && (prefix.front() == '.' || prefix.find("..") != std::string::npos);
}

}  // namespace

std::optional<Client::CoreError> ZYLEndpoint::AddPrefixIfMissing(const std::string& prefix) {
  const std::string& host = uri_.GetAuthority();
  const bool emptyLabel = EndpointPrefixHasEmptyLabel(prefix);
  if (!emptyLabel && host.compare(0, prefix.size(), prefix) == 0) return std::nullopt;
  const std::string prefixed = prefix + host;
  if (emptyLabel || !Utils::IsValidHost(prefixed)) {
    return Client::CoreError(
        Client::CoreErrors::ENDPOINT_RESOLUTION_FAILURE, "",
        "Failed to add host prefix, resulting uri is an invalid hostname: " + prefixed, false);
  }
  uri_.SetAuthority(prefixed);
  return std::nullopt;
}

}  // namespace Zyl::Endpoint

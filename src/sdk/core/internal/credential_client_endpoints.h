#pragma once
// How the SSO and STS clients compose their hosts from a configuration: scheme, a host label, the
// region and the partition's domain.

#include <string>

namespace Zyl::Client {
class ClientConfiguration;
}

namespace Zyl::Internal {

// "http://" for an http configuration, else "https://".
std::string SchemeTextOf(const Client::ClientConfiguration& configuration);
// The China partition's domain for its two regions, the main domain otherwise.
std::string ServiceDomainFor(const std::string& region);
// Scheme, `label`, the region, "." and the domain; empty when the region is not one host label,
// so nothing is ever sent to a host that another text would make.
std::string ComposeServiceHost(const Client::ClientConfiguration& configuration,
                               const std::string& label);

}  // namespace Zyl::Internal

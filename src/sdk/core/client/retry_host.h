#pragma once
// Whether a host that a failed response names (a redirecting service's retry target) may replace
// the call's host on the next attempt. A response must not be able to send a signed request to a
// host of its choosing: only a valid host name under the client's own partition, over HTTPS, and
// never when the caller chose the endpoint himself.

#include <string>

#include "sdk/core/http/uri.h"

namespace Zyl::Client {

// The DNS suffix of the partition the region belongs to (the built-in partitions table); empty
// when the table gives none.
std::string PartitionDnsSuffix(const std::string& region);

// True when `host` passes IsValidHost, the call's URI is HTTPS, no endpoint override is set and
// the host lies below the partition DNS suffix of `region` (letter case ignored).
bool IsAcceptableRetryHost(const std::string& host, const Http::URI& callUri,
                           const std::string& region, bool endpointOverridden);

}  // namespace Zyl::Client

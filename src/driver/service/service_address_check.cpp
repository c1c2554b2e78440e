#include "driver/service/service_address_check.h"

#include <string>

#include "driver/connection_settings.h"
#include "driver/zyl_logger.h"
#include "sdk/core/http/curl/endpoint_url.h"
#include "sdk/core/platform/host_check.h"

namespace {

// The longest name DNS carries; the client's own check looks at each label only, and passes
// over empty ones.
constexpr size_t kMaxHostLength = 253;

bool IsHostName(const std::string& host) {
  const bool empty_label = host.rfind('.', 0) == 0 || host.find("..") != std::string::npos;
  return host.size() <= kMaxHostLength && !empty_label && Zyl::Utils::IsValidHost(host);
}

// The host the client sends to, as the one URL parser of endpoint settings reads it.
std::string HostOf(const std::string& endpoint) {
  return Zyl::Http::ReadEndpointUrl(endpoint).host;
}

// The value itself stays out of the message: an address may carry a user's name and password.
[[noreturn]] void ThrowUnusable(const char* key, const char* expected) {
  THROW_SQL_EXCEPTION(std::string("The connection could not be made: the setting ") + key +
                          " gives no valid host name for the query service; expected " + expected +
                          ".",
                      "08001");
}

}  // namespace

void CheckServiceAddressSettings(const ConnectionSettings& settings) {
  const std::string region = settings.GetValue("ZylRegion");
  if (!region.empty() && !IsHostName(region)) {
    ThrowUnusable("ZylRegion", "a region name such as us-east-1");
  }
  const std::string endpoint = settings.GetValue("EndpointOverride");
  if (!endpoint.empty() && !IsHostName(HostOf(endpoint))) {
    ThrowUnusable("EndpointOverride",
                  "a host name or address of at most 253 characters, with an optional scheme "
                  "and port");
  }
}

#include "driver/service/proxy_address.h"

#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace {

[[noreturn]] void ThrowUnreadableProxyHost(const std::string& why) {
  THROW_SQL_EXCEPTION(
      "The connection could not be made: the setting ProxyHost is not a proxy address the driver "
      "can read (" +
          why +
          "); write it as a host and an optional port, such as proxy.example.com:3128 or "
          "http://proxy.example.com:3128.",
      "08001");
}

}  // namespace

Zyl::Http::EndpointUrl ReadProxyHostSetting(const std::string& value) {
  const Zyl::Http::EndpointUrl endpoint = Zyl::Http::ReadEndpointUrl(value);
  if (endpoint.holdsCredentials) {
    ThrowUnreadableProxyHost(
        "it holds a user name or password before \"@\"; set them as ProxyUID and ProxyPWD");
  }
  if (!endpoint.usable) ThrowUnreadableProxyHost(endpoint.refusal);
  if (!endpoint.rest.empty()) ThrowUnreadableProxyHost("it holds a path or query");
  return endpoint;
}

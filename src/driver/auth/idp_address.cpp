#include "driver/auth/idp_address.h"

#include "driver/connection_settings.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace {

[[noreturn]] void ThrowUnreadableIdpHost(const std::string& why) {
  THROW_SQL_EXCEPTION(
      "The connection could not be made: the setting idp_host is not an identity provider's "
      "address the driver can read (" +
          why +
          "); write it as a host and an optional port, such as idp.example.com or "
          "https://idp.example.com:8443.",
      "08001");
}

}  // namespace

Zyl::Http::EndpointUrl ReadIdpHostSetting(const std::string& value) {
  const Zyl::Http::EndpointUrl endpoint = Zyl::Http::ReadEndpointUrl(value);
  if (endpoint.holdsCredentials) {
    THROW_SQL_EXCEPTION(
        "The connection could not be made: the setting idp_host holds a user name or password "
        "before \"@\"; endpoints carry no credentials, write the endpoint as scheme, host and "
        "port only.",
        "08001");
  }
  if (!endpoint.usable) ThrowUnreadableIdpHost(endpoint.refusal);
  // The sign-in sends a password: only ever over TLS.
  if (endpoint.scheme != "https") ThrowUnreadableIdpHost("its scheme must be https");
  if (!endpoint.rest.empty()) ThrowUnreadableIdpHost("it holds a path or query");
  return endpoint;
}

std::string IdpBaseUrl(const ConnectionSettings& settings, const std::string& otherPort) {
  const Zyl::Http::EndpointUrl endpoint = ReadIdpHostSetting(settings.GetValue("idp_host"));
  const std::string& port = endpoint.port.empty() ? otherPort : endpoint.port;
  return "https://" + endpoint.host + (port.empty() ? "" : ":" + port);
}

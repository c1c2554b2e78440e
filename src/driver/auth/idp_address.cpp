/*
 * Parses idp_host anew on each call and joins its host and port into an https base URL.
 */
#include "driver/auth/idp_address.h"

#include "driver/connection_settings.h"
#include "driver/service/address_setting.h"

Zyl::Http::EndpointUrl ReadIdpHostSetting(const std::string& value) {
  return ReadAddressSetting(kIdpHostRules, value);
}

std::string IdpBaseUrl(const ConnectionSettings& settings, const std::string& otherPort) {
  const Zyl::Http::EndpointUrl endpoint = ReadIdpHostSetting(settings.GetValue("idp_host"));
  // With 8443 written in idp_host and 443 as otherPort, the URL ends in :8443.
  const std::string& port = endpoint.port.empty() ? otherPort : endpoint.port;
  return "https://" + endpoint.host + (port.empty() ? "" : ":" + port);
}

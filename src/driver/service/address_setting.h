#pragma once
// One reader for every setting that holds an address (the endpoint overrides, idp_host,
// ProxyHost) and for the port settings beside them: each is read by the URL parser of the
// endpoints, and a value refused says, in one message form, which setting it is, what is wrong
// and how to write it (never the value, which may hold a user part).

#include <string>

#include "sdk/core/http/curl/endpoint_url.h"

struct AddressSettingRules {
  const char* key;
  // What the value must be, after "is not": "an endpoint", "a proxy address".
  const char* kind;
  // Only https may be written (the address is sent a password).
  bool httpsOnly = false;
  // A path after the host is taken (a prefix of the service's paths); a query never is.
  bool pathAllowed = false;
  // After "write it as": the form and an example of it.
  const char* example;
  // After a user part is refused: where a user name and password belong instead.
  const char* credentialsAdvice;
};

// The endpoint overrides: http or https, host, port and a path prefix.
AddressSettingRules EndpointSettingRules(const char* key);
// idp_host: a host and optional port, or an https URL of host and port alone.
extern const AddressSettingRules kIdpHostRules;
// ProxyHost: a host and optional port, or an http or https URL of host and port alone.
extern const AddressSettingRules kProxyHostRules;

// The reading of `value`; SqlException 08001 naming the setting for a user part, a scheme the
// rules do not take, a path or query they do not take, or a text the parser refuses.
Zyl::Http::EndpointUrl ReadAddressSetting(const AddressSettingRules& rules,
                                          const std::string& value);

// A port setting (idp_port): digits alone, from 1 to 65535; SqlException 08001 naming it else.
void CheckPortSetting(const char* key, const std::string& value);

#pragma once
// The identity provider's address, read from idp_host once, by the reader of every address
// setting (address_setting.h): a host ("idp.example.com", "idp.example.com:8443", "[::1]") or an
// https URL of host and port alone. The Okta, ADFS, Ping and integrated-login clients all build
// their URLs from this reading, so a written scheme or port is never taken for part of the host.

#include <string>

#include "sdk/core/http/curl/endpoint_url.h"

class ConnectionSettings;

// The reading of `value`; throws SqlException 08001 naming idp_host (never echoing the value)
// for a user part, a scheme other than https, a path or query, or a text the parser refuses.
Zyl::Http::EndpointUrl ReadIdpHostSetting(const std::string& value);

// "https://" + the host, then ":" + the port idp_host writes, or else `otherPort` when it is not
// empty. Throws as ReadIdpHostSetting.
std::string IdpBaseUrl(const ConnectionSettings& settings, const std::string& otherPort = "");

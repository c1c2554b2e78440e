#pragma once
// The proxy's address, read from ProxyHost by the reader of every address setting
// (address_setting.h): a host ("proxy.example", "proxy.example:3128", "[::1]") or an http or
// https URL of host and port alone. The proxy's own user name and password are ProxyUID and
// ProxyPWD, never a user part.

#include <string>

#include "sdk/core/http/curl/endpoint_url.h"

// The reading of `value`; throws SqlException 08001 naming ProxyHost (never echoing the value)
// for a user part, a path or query, or a text the parser refuses.
Zyl::Http::EndpointUrl ReadProxyHostSetting(const std::string& value);

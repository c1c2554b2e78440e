#pragma once
// The client of one identity-provider sign-in: legacy defaults, no instance-metadata look-up, the
// identity-provider proxy and trust settings, and the driver's own curl client, whose single
// handle carries the cookies of a page to the form post that follows it.

#include <memory>

#include "driver/auth/http/curl_client.h"

namespace Zyl::Client {
class ClientConfiguration;
}
class ConnectionSettings;

Zyl::Client::ClientConfiguration CreateIdpClientConfiguration(const ConnectionSettings& settings);
std::shared_ptr<CurlHttpClient> CreateIdpHttpClient(const ConnectionSettings& settings);
// The client of a sign-in at the address idp_host names (Okta, ADFS, Ping): a plain-HTTP answer
// to TLS is told in idp_host's terms, https being all it takes. The other sign-ins leave idp_host
// unread, whatever value the DSN keeps of it.
std::shared_ptr<CurlHttpClient> CreateIdpHostHttpClient(const ConnectionSettings& settings);

#pragma once
// The client error text of a transfer that libcurl gave up on. Every reader (the retry rules, the
// driver's diagnostics) reads it as "curlCode: <n>, <libcurl's text>", followed by where the
// transfer was and the endpoint it was made with (" while connecting to https://host:443"); a
// failed TLS handshake adds what to check, since the bare text tells a user nothing.

#include <curl/curl.h>

#include <string>

#include "sdk/core/http/uri.h"

namespace Zyl::Http {

// `detail` is libcurl's error buffer for the transfer (may be empty). The endpoint is written as
// scheme, host and port only: a path or query may carry what the request signed. A plain-HTTP
// answer to TLS is followed by `plainEndpointAdvice` when given (a client whose addresses take
// https only says what to set instead), else by the advice to write http://.
std::string TransferFailureText(CURLcode code, const std::string& detail, const URI& uri,
                                const char* plainEndpointAdvice = nullptr);

// "scheme://host:port" of `uri`, as the texts here name an endpoint.
std::string EndpointOf(const URI& uri);

// True for the text of a handshake whose answer was not TLS (a plain-HTTP endpoint spoken to in
// TLS); false for every other failure, a handshake reset or closed early among them.
bool ShowsPlainEndpoint(const std::string& text);

}  // namespace Zyl::Http

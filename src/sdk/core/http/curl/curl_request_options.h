#pragma once
// How a request's own data becomes libcurl options: the header lines and the method options.

#include <curl/curl.h>

#include <string>
#include <vector>

namespace Zyl::Http {

class HttpRequest;

// The request's headers as libcurl lines ("name: value", "name;" for an empty value), in name
// order, then the removal lines for the headers libcurl would add by itself and that the request
// does not set ("transfer-encoding:", "content-length:", "content-type:"), then "Expect:" when
// the expect header is disabled.
std::vector<std::string> CurlHeaderLines(const HttpRequest& request, bool disableExpectHeader);

// The method options (GET, POST, PUT, ...) for the request's method and body headers.
void SetOptCodeForHttpMethod(CURL* handle, const HttpRequest& request);

// A request that carries a signature or a session token: it is never sent on to another host.
bool IsSignedRequest(const HttpRequest& request);

}  // namespace Zyl::Http

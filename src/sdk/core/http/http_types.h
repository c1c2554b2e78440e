#pragma once
// The shared vocabulary of the HTTP layer: methods, header maps, the transfer callbacks and the
// factory of response-body streams.

#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <string>

namespace Zyl {

// Makes a new response-body stream that the caller then owns (made with Zyl::New, released with
// Zyl::Delete).
using IOStreamFactory = std::function<std::iostream*()>;

namespace Http {

class HttpRequest;
class HttpResponse;

enum class HttpMethod : int32_t {
  HTTP_GET = 0,
  HTTP_POST = 1,
  HTTP_DELETE = 2,
  HTTP_PUT = 3,
  HTTP_HEAD = 4,
  HTTP_PATCH = 5,
};

namespace HttpMethodMapper {
// The method's name; a value outside the enumeration is "GET".
const char* GetNameForHttpMethod(HttpMethod method);
}  // namespace HttpMethodMapper

// Header name to value, in name order.
using HeaderValueCollection = std::map<std::string, std::string>;

// Timing and speed figures of one attempt, by metric name.
using HttpClientMetricsCollection = std::map<std::string, int64_t>;

// Called for every block of body bytes received (request, response, byte count).
using DataReceivedEventHandler = std::function<void(const HttpRequest*, HttpResponse*, long long)>;
// Called for every block of body bytes handed to the transport (request, byte count).
using DataSentEventHandler = std::function<void(const HttpRequest*, long long)>;
// Asked before and during a transfer; false stops it. Empty means continue.
using ContinueRequestHandler = std::function<bool(const HttpRequest*)>;

// Per-request values for signers, by name.
struct ServiceSpecificParameters {
  std::map<std::string, std::string> parameterMap;
};

}  // namespace Http
}  // namespace Zyl

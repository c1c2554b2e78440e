#pragma once
// The headers that tell the service who sends a request and which attempt it is: the user agent
// and the caller's headers copied onto the HTTP request, appended header values, the trace header
// of code running inside the platform's function service, and the "qor-sdk-request" text.

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/core/http/http_request.h"
#include "sdk/core/http/http_types.h"
#include "sdk/core/utils/date_time.h"

namespace Zyl::Client {

// Every header in map order, then "user-agent".
void AddHeadersToRequest(Http::HttpRequest& request, const Http::HeaderValueCollection& headers,
                         const std::string& userAgent);

// An existing value becomes old + "," + new; otherwise the header is set to the value.
void AppendHeaderValueToRequest(Http::HttpRequest& request, const std::string& headerName,
                                const std::string& headerValue);

// Inside the function service ("ZYL_RUNLET_FUNCTION_NAME" set), copies "_X_QORX_TRACE_ID" into
// "X-Qorx-Trace-Id" with every byte outside 32..126 as %XX, unless the request carries it already.
void AddRecursionDetectionHeader(const std::shared_ptr<Http::HttpRequest>& request);

struct RequestInfo {
  Utils::DateTime ttl;  // the zero time: none
  uint32_t attempt = 0;
  int32_t maxAttempts = 0;

  // "ttl=yyyymmddThhmmssZ; " when a time to live is set, "attempt=N", and "; max=M" when M > 0.
  std::string ToString() const;
};

}  // namespace Zyl::Client

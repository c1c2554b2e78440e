/*
 * Puts identity and trace headers on a request and formats the attempt text. The functions keep no
 * state between calls; the header functions differ in how they treat a name already present: set
 * again, joined with a comma, or left alone.
 */
#include "sdk/core/client/request_identity.h"

#include "sdk/core/http/percent_encoding.h"
#include "sdk/core/platform/environment.h"

namespace Zyl::Client {
namespace {

constexpr char kTraceIdHeader[] = "X-Qorx-Trace-Id";

bool IsPrintableAscii(unsigned char byte) { return byte >= 32 && byte <= 126; }

}  // namespace

void AddHeadersToRequest(Http::HttpRequest& request, const Http::HeaderValueCollection& headers,
                         const std::string& userAgent) {
  for (const auto& [name, value] : headers) request.SetHeaderValue(name, value);
  // Written after the caller's headers, so this is the last value set under the name.
  request.SetHeaderValue("user-agent", userAgent);
}

void AppendHeaderValueToRequest(Http::HttpRequest& request, const std::string& headerName,
                                const std::string& headerValue) {
  if (request.HasHeader(headerName.c_str())) {
    const std::string existing = request.GetHeaderValue(headerName.c_str());
    request.SetHeaderValue(headerName, existing + "," + headerValue);
  } else {
    request.SetHeaderValue(headerName, headerValue);
  }
}

void AddRecursionDetectionHeader(const std::shared_ptr<Http::HttpRequest>& request) {
  if (request == nullptr || request->HasHeader(kTraceIdHeader)) return;
  if (Environment::GetEnv("ZYL_RUNLET_FUNCTION_NAME").empty()) return;
  const std::string traceId = Environment::GetEnv("_X_QORX_TRACE_ID");
  if (traceId.empty()) return;
  // The percent sign is printable itself, so an id that already holds "%20" keeps it, while a line
  // feed becomes "%0A".
  request->SetHeaderValue(kTraceIdHeader, Http::PercentEncode(traceId, IsPrintableAscii));
}

std::string RequestInfo::ToString() const {
  std::string text;
  // The ttl part brings its own separator, so attempt 2 of 3 without a ttl reads "attempt=2;
  // max=3".
  if (ttl.WasParseSuccessful() && ttl != Utils::DateTime()) {
    text += "ttl=" + ttl.ToGmtString(Utils::DateFormat::ISO_8601_BASIC) + "; ";
  }
  text += "attempt=" + std::to_string(attempt);
  if (maxAttempts > 0) text += "; max=" + std::to_string(maxAttempts);
  return text;
}

}  // namespace Zyl::Client

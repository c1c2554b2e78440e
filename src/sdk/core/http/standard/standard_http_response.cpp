/*
 * Collects a response's headers under lower-cased names and gives the body a stream whose factory
 * is chosen once, at construction. Lookups fold the name the same way, so "ETag" and "etag" reach
 * one entry. Asking for the value of a missing header is logged and answered with an empty text.
 */
#include "sdk/core/http/standard/standard_http_response.h"

#include "sdk/core/utils/stream/default_response_stream.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Http::Standard {
namespace {

constexpr char kStandardHttpResponseTag[] = "StandardHttpResponse";

using Utils::StringUtils;

// A null request is treated like one whose factory is unset: both get the default stream.
IOStreamFactory BodyStreamFactory(const std::shared_ptr<const HttpRequest>& request) {
  if (request && request->GetResponseStreamFactory()) return request->GetResponseStreamFactory();
  return Utils::Stream::MakeDefaultResponseStream;
}

}  // namespace

StandardHttpResponse::StandardHttpResponse(
    const std::shared_ptr<const HttpRequest>& originatingRequest)
    : HttpResponse(originatingRequest), bodyStream_(BodyStreamFactory(originatingRequest)) {}

bool StandardHttpResponse::HasHeader(const char* headerName) const {
  return headerMap_.count(StringUtils::ToLower(headerName ? headerName : "")) != 0;
}

const std::string& StandardHttpResponse::GetHeader(const std::string& headerName) const {
  static const std::string kEmpty;
  const auto found = headerMap_.find(StringUtils::ToLower(headerName));
  if (found == headerMap_.end()) {
    ZYL_LOG(Error, kStandardHttpResponseTag, "Requested a header value for a missing header key: %s",
            headerName.c_str());
    return kEmpty;
  }
  return found->second;
}

// emplace inserts only when the name is absent, so an earlier value stays; the other overload
// replaces it.
void StandardHttpResponse::AddHeader(const std::string& headerName, std::string&& headerValue) {
  headerMap_.emplace(StringUtils::ToLower(headerName), std::move(headerValue));
}

void StandardHttpResponse::AddHeader(const std::string& headerName,
                                     const std::string& headerValue) {
  headerMap_[StringUtils::ToLower(headerName)] = headerValue;
}

}  // namespace Zyl::Http::Standard

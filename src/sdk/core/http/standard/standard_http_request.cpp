/*
 * Keeps a request's headers in a map keyed by lower-cased name, so lookups, changes and removals
 * fold the name they are given first. Construction derives the host entry from the URI; later
 * calls store a trimmed value or refuse it. A stored value is wiped before it is replaced, deleted
 * or destroyed with the request.
 */
#include "sdk/core/http/standard/standard_http_request.h"

#include "platform/wiped_text.h"
#include "sdk/core/http/header_text.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Http::Standard {
namespace {

constexpr char kStandardHttpRequestTag[] = "StandardHttpRequest";

using Utils::StringUtils;

// The other scheme's default port still counts as non-default here: HTTP on 443 gives the
// authority followed by ":443".
std::string HostHeader(const URI& uri) {
  const bool defaultPort = (uri.GetScheme() == Scheme::HTTP && uri.GetPort() == 80) ||
                           (uri.GetScheme() == Scheme::HTTPS && uri.GetPort() == 443);
  if (defaultPort) return uri.GetAuthority();
  return uri.GetAuthority() + ":" + std::to_string(uri.GetPort());
}

}  // namespace

StandardHttpRequest::StandardHttpRequest(const URI& uri, HttpMethod method)
    : HttpRequest(uri, method) {
  // A virtual call made during construction runs this class's version, not one from a class
  // derived from it.
  SetHeaderValue("host", HostHeader(uri));
}

StandardHttpRequest::~StandardHttpRequest() { quarlo::platform::WipeValues(headerMap_); }

const std::string& StandardHttpRequest::GetHeaderValue(const char* headerName) const {
  // Static, because the caller receives a reference that must outlive this call.
  static const std::string kEmpty;
  const std::string name = headerName ? headerName : "";
  const auto found = headerMap_.find(StringUtils::ToLower(name));
  if (found == headerMap_.end()) {
    ZYL_LOG(Error, kStandardHttpRequestTag, "Requested a header value for a missing header key: %s", name.c_str());
    return kEmpty;
  }
  return found->second;
}

void StandardHttpRequest::SetHeaderValue(const std::string& headerName,
                                         const std::string& headerValue) {
  std::string value = StringUtils::Trim(headerValue);
  if (HoldsLineBreakOrNul(headerName) || HoldsLineBreakOrNul(value)) {
    ZYL_LOG(Error, kStandardHttpRequestTag, "Refused header %s: a line break or NUL byte in its name or value",
            WithoutLineBreaksOrNul(headerName).c_str());
    return;
  }
  std::string& stored = headerMap_[StringUtils::ToLower(headerName)];
  // Wiped first, since the assignment may free or reuse the old buffer without clearing it; for a
  // new name the entry is still empty.
  quarlo::platform::WipeText(stored);
  stored = std::move(value);
}

void StandardHttpRequest::SetHeaderValue(const char* headerName, const std::string& headerValue) {
  SetHeaderValue(std::string(headerName ? headerName : ""), headerValue);
}

void StandardHttpRequest::DeleteHeader(const char* headerName) {
  const auto found = headerMap_.find(StringUtils::ToLower(headerName ? headerName : ""));
  if (found == headerMap_.end()) return;
  quarlo::platform::WipeText(found->second);
  headerMap_.erase(found);
}

bool StandardHttpRequest::HasHeader(const char* headerName) const {
  return headerMap_.count(StringUtils::ToLower(headerName ? headerName : "")) != 0;
}

// Adds up names and values alone, without separators, line ends or the body: "host" with "a.b"
// counts 4 + 3 = 7.
int64_t StandardHttpRequest::GetSize() const {
  int64_t size = 0;
  for (const auto& [name, value] : headerMap_) {
    size += static_cast<int64_t>(name.size() + value.size());
  }
  return size;
}

}  // namespace Zyl::Http::Standard

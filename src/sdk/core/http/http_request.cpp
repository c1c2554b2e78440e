/*
 * Turns an SDK request into the runtime's message form, passing on its body stream, headers, full
 * URL and method.
 */
#include "sdk/core/http/http_request.h"

#include <sstream>

#include "crt/wrappers/api_allocator.h"
#include "crt/wrappers/http_request.h"
#include "sdk/core/http/scheme.h"

namespace Zyl::Http {

namespace {
// Any scheme other than HTTP counts as 443.
uint16_t DefaultPort(Scheme scheme) { return scheme == Scheme::HTTP ? 80 : 443; }
}  // namespace

std::shared_ptr<Crt::Http::HttpRequest> HttpRequest::ToCrtHttpRequest() {
  auto request = std::make_shared<Crt::Http::HttpRequest>(Crt::ApiAllocator());
  std::shared_ptr<std::iostream> body = GetContentBody();
  if (!body) body = std::make_shared<std::stringstream>();
  request->SetBody(body);

  // The cursors below refer to the text of these strings, so the collection has to live through
  // each AddHeader call.
  const HeaderValueCollection headers = GetHeaders();
  for (const auto& header : headers) {
    zyl_http_header runtimeHeader = {Crt::ByteCursorFromCString(header.first.c_str()),
                                     Crt::ByteCursorFromCString(header.second.c_str()),
                                     ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
    request->AddHeader(runtimeHeader);
  }

  const URI& uri = GetUri();
  std::string url = SchemeMapper::ToString(uri.GetScheme());
  url += "://";
  url += uri.GetAuthority();
  // Port 8080 under HTTP is appended as ":8080"; 80 under HTTP and 443 under HTTPS are left out.
  if (uri.GetPort() != DefaultPort(uri.GetScheme())) url += ":" + std::to_string(uri.GetPort());
  // A bare "/" is dropped, so a root URL runs straight from the authority or port into the query
  // string.
  if (uri.GetPath() != "/") url += uri.GetRfc3986EncodedPath();
  url += uri.GetQueryString();
  request->SetPath(Crt::ByteCursorFromStdString(url));
  request->SetMethod(Crt::ByteCursorFromCString(HttpMethodMapper::GetNameForHttpMethod(GetMethod())));
  return request;
}

}  // namespace Zyl::Http

/*
 * Translates a request into libcurl terms: header lines, the options for its method, and the
 * answer to whether it carries credentials. The method options follow the body headers rather than
 * the body itself, so a request with a body has to have content-length or transfer-encoding set
 * before it gets here. The functions keep no state between calls.
 */
#include "sdk/core/http/curl/curl_request_options.h"

#include "platform/wiped_text.h"
#include "sdk/core/http/http_request.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Http {
namespace {

// Compares the text, so only "0" counts; a missing header is not a zero length.
bool HasZeroLength(const HttpRequest& request) {
  return request.HasHeader("content-length") && request.GetHeaderValue("content-length") == "0";
}

}  // namespace

std::vector<std::string> CurlHeaderLines(const HttpRequest& request, bool disableExpectHeader) {
  std::vector<std::string> lines;
  HeaderValueCollection headers = request.GetHeaders();
  for (const auto& [name, value] : headers) {
    std::string line = name;
    line.reserve(name.size() + 2 + value.size());
    // libcurl reads "name:" with nothing after it as an order to drop that header, so an empty
    // value needs the "name;" form to be sent at all.
    line += value.empty() ? ";" : ": ";
    line += value;
    lines.push_back(std::move(line));
  }
  // The copy holds the session token.
  quarlo::platform::WipeValues(headers);
  if (!request.HasHeader("transfer-encoding")) lines.emplace_back("transfer-encoding:");
  if (!request.HasHeader("content-length")) lines.emplace_back("content-length:");
  if (!request.HasHeader("content-type")) lines.emplace_back("content-type:");
  if (disableExpectHeader) lines.emplace_back("Expect:");
  return lines;
}

void SetOptCodeForHttpMethod(CURL* handle, const HttpRequest& request) {
  switch (request.GetMethod()) {
    case HttpMethod::HTTP_GET:
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::HTTP_POST:
      if (HasZeroLength(request)) {
        // CUSTOMREQUEST changes the method word alone, so no body is asked for; CURLOPT_POST would
        // make libcurl read one.
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "POST");
      } else {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
      }
      break;
    case HttpMethod::HTTP_DELETE:
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    case HttpMethod::HTTP_PUT:
      // A content-length of "12" or a transfer-encoding leads to an upload; "0" or neither header
      // sends a bare PUT.
      if ((request.HasHeader("content-length") && !HasZeroLength(request)) ||
          request.HasHeader("transfer-encoding")) {
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
      } else {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
      }
      break;
    case HttpMethod::HTTP_HEAD:
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
      // Has to follow HTTPGET, which switches NOBODY off again.
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
      break;
    case HttpMethod::HTTP_PATCH:
      if ((!request.HasHeader("content-length") || HasZeroLength(request)) &&
          !request.HasHeader("transfer-encoding")) {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PATCH");
      } else {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // POST brings the body along, and this replaces the method word only.
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PATCH");
      }
      break;
    default:
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "GET");
      break;
  }
}

bool IsSignedRequest(const HttpRequest& request) {
  if (request.HasHeader("authorization") || request.HasHeader("x-qor-security-token")) {
    return true;
  }
  // A presigned URL carries its signature in the query, where the names may come in any letter
  // case.
  for (const auto& [name, value] : request.GetUri().GetQueryStringParameters()) {
    const std::string lower = Utils::StringUtils::ToLower(name);
    if (lower == "x-qor-signature" || lower == "x-qor-security-token") return true;
  }
  return false;
}

}  // namespace Zyl::Http

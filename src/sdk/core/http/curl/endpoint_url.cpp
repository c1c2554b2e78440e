#include "sdk/core/http/curl/endpoint_url.h"

#include <curl/curl.h>

#include <memory>

namespace Zyl::Http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The part as written, or nothing when the URL has none.
bool UrlPart(CURLU* url, CURLUPart part, std::string& text) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return false;
  text = value;
  curl_free(value);
  return true;
}

bool Refuse(EndpointUrl& endpoint, std::string why) {
  endpoint.refusal = std::move(why);
  return false;
}

// A text with no scheme of its own ("host:port", "host") reads as one with the default scheme;
// any other refusal stands.
bool ReadInto(CURLU* url, const std::string& text, EndpointUrl& endpoint) {
  CURLUcode code = curl_url_set(url, CURLUPART_URL, text.c_str(), 0);
  endpoint.schemeWritten = code == CURLUE_OK;
  if (code == CURLUE_UNSUPPORTED_SCHEME || code == CURLUE_BAD_SCHEME) {
    code = curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_DEFAULT_SCHEME);
    if (code == CURLUE_OK && text.find("://") != std::string::npos) {
      return Refuse(endpoint, "its scheme must be http or https");
    }
  }
  if (code != CURLUE_OK) return Refuse(endpoint, curl_url_strerror(code));
  return true;
}

}  // namespace

std::string EndpointUrl::Address() const {
  return scheme + "://" + host + ":" + (port.empty() ? (scheme == "http" ? "80" : "443") : port);
}

std::string EndpointUrl::Text() const {
  return (schemeWritten ? scheme + "://" : std::string()) + host + (port.empty() ? "" : ":") +
         port + rest;
}

EndpointUrl ReadEndpointUrl(const std::string& text) {
  EndpointUrl endpoint;
  const UrlHandle url(curl_url());
  if (!url) {
    endpoint.refusal = "out of memory";
    return endpoint;
  }
  if (!ReadInto(url.get(), text, endpoint)) return endpoint;
  std::string part;
  // An empty user part ("https://:secret@host") is a user part all the same.
  endpoint.holdsCredentials =
      UrlPart(url.get(), CURLUPART_USER, part) || UrlPart(url.get(), CURLUPART_PASSWORD, part);
  if (endpoint.holdsCredentials) {
    endpoint.refusal = "it holds a user name or password";
    return endpoint;
  }
  UrlPart(url.get(), CURLUPART_SCHEME, endpoint.scheme);
  if (endpoint.scheme != "http" && endpoint.scheme != "https") {
    endpoint.refusal = "its scheme must be http or https";
    return endpoint;
  }
  UrlPart(url.get(), CURLUPART_HOST, endpoint.host);
  UrlPart(url.get(), CURLUPART_PORT, endpoint.port);
  if (UrlPart(url.get(), CURLUPART_PATH, part) && part != "/") endpoint.rest = part;
  if (UrlPart(url.get(), CURLUPART_QUERY, part)) endpoint.rest += "?" + part;
  endpoint.usable = true;
  return endpoint;
}

}  // namespace Zyl::Http

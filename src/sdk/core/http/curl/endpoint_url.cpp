#include "sdk/core/http/curl/endpoint_url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cctype>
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

// One range for every refused port: the parser's own text says 0 to 65535, and 0 is refused too.
constexpr const char* kPortRefusal = "its port must be from 1 to 65535";

bool Refuse(EndpointUrl& endpoint, std::string why) {
  endpoint.refusal = std::move(why);
  return false;
}

// RFC 3986 3.1: a letter, then letters, digits, "+", "-" or ".", then "://".
bool WritesScheme(const std::string& text) {
  const size_t end = text.find("://");
  if (end == std::string::npos || end == 0 ||
      std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
    return false;
  }
  for (size_t i = 1; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// A text with no scheme of its own ("host:port", "host") reads as one with the default scheme;
// any other refusal stands.
bool ReadInto(CURLU* url, const std::string& text, EndpointUrl& endpoint) {
  CURLUcode code = curl_url_set(url, CURLUPART_URL, text.c_str(), 0);
  endpoint.schemeWritten = code == CURLUE_OK;
  if (code == CURLUE_UNSUPPORTED_SCHEME || code == CURLUE_BAD_SCHEME) {
    // A scheme written out is one, whether libcurl knows it or not.
    if (WritesScheme(text)) {
      return Refuse(endpoint, kSchemeRefusal);
    }
    code = curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_DEFAULT_SCHEME);
  }
  if (code == CURLUE_BAD_PORT_NUMBER) return Refuse(endpoint, kPortRefusal);
  if (code != CURLUE_OK) return Refuse(endpoint, curl_url_strerror(code));
  return true;
}

bool IsBlankByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A numeric IPv4 address written with a final dot ("127.0.0.1.") is that address: as a name it
// would go to the resolver, which a literal address never should. Any of the numeric forms the
// parser reads ("127.1.") counts; a name with a final dot stays a name.
std::string WithoutNumericFinalDot(const std::string& host) {
  if (host.size() < 2 || host.back() != '.' || host.front() == '[') return host;
  const UrlHandle url(curl_url());
  std::string read;
  const std::string stripped = "http://" + host.substr(0, host.size() - 1) + "/";
  if (!url || curl_url_set(url.get(), CURLUPART_URL, stripped.c_str(), 0) != CURLUE_OK ||
      !UrlPart(url.get(), CURLUPART_HOST, read)) {
    return host;
  }
  in_addr address{};
  return inet_pton(AF_INET, read.c_str(), &address) == 1 ? read : host;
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
  // The parser would name the port or the host for a blank at either end.
  if (!text.empty() && (IsBlankByte(text.front()) || IsBlankByte(text.back()))) {
    endpoint.refusal = "it begins or ends with a blank";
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
    endpoint.refusal = kSchemeRefusal;
    return endpoint;
  }
  // The parser keeps a zone apart from the host: the clients, given the host alone, would
  // reach another interface's address than the one written.
  if (UrlPart(url.get(), CURLUPART_ZONEID, part)) {
    endpoint.refusal = "its IPv6 address names a zone id (\"%\"), which the driver does not take";
    return endpoint;
  }
  UrlPart(url.get(), CURLUPART_PORT, endpoint.port);
  if (endpoint.port == "0") {
    endpoint.refusal = kPortRefusal;
    return endpoint;
  }
  UrlPart(url.get(), CURLUPART_HOST, endpoint.host);
  endpoint.host = WithoutNumericFinalDot(endpoint.host);
  if (UrlPart(url.get(), CURLUPART_PATH, part) && part != "/") endpoint.rest = part;
  if (UrlPart(url.get(), CURLUPART_QUERY, part)) endpoint.rest += "?" + part;
  endpoint.usable = true;
  return endpoint;
}

}  // namespace Zyl::Http

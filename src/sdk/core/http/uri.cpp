/*
 * Splits URI text into scheme, authority, port, path segments and query, and renders them back.
 * Parsing runs over the whole text once per part, each step finding its own bounds and writing its
 * own members; the scheme step also settles the default port, which the port step may then
 * override. Path segments are stored unencoded and encoded while joining, whereas the query is
 * kept as one text, already encoded, and is taken apart only to list or sort its parameters. One
 * process-wide flag selects the path encoding.
 */
#include "sdk/core/http/uri.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "sdk/core/http/header_text.h"
#include "sdk/core/http/percent_encoding.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Http {
namespace {

constexpr char kUriTag[] = "Uri";
constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;

// Relaxed access is enough: the flag stands alone and no other data is published through it.
std::atomic<bool> rfc3986PathEncoding{false};

using Utils::StringUtils;

// The log names only the kind of text, since printing the text itself would carry its line breaks
// into the log.
bool Refused(const std::string& text, const char* what) {
  if (!HoldsLineBreakOrNul(text)) return false;
  ZYL_LOG(Error, kUriTag, "Refused a %s holding a carriage return, line feed or NUL byte", what);
  return true;
}

size_t AuthorityStart(const std::string& uri) {
  const size_t separator = uri.find("://");
  return separator == std::string::npos ? 0 : separator + 3;
}

void LogMalformed(const std::string& uri) {
  ZYL_LOG(Error, kUriTag, "Malformed uri: %s", uri.c_str());
}

bool IsPathSegmentCharacter(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminating NUL of its list, so a NUL byte must be ruled out first.
  return c != '\0' && std::strchr("-_.~$&,:=@", c) != nullptr;
}

// The path form used on the wire and in signatures: sub-delimiters that paths allow stay.
std::string EncodePathSegment(const std::string& segment) {
  if (rfc3986PathEncoding.load(std::memory_order_relaxed)) return StringUtils::URLEncode(segment);
  return PercentEncode(segment, IsPathSegmentCharacter);
}

std::string Unencoded(const std::string& segment) { return segment; }
std::string UrlEncoded(const std::string& segment) { return StringUtils::URLEncode(segment); }

uint16_t UriDefaultPort(Scheme scheme) { return scheme == Scheme::HTTPS ? kHttpsPort : kHttpPort; }

// Among equal keys the new pair goes before the first greater value.
void InsertValueOrderedParameter(QueryStringParameterCollection& parameters, std::string key,
                                 std::string value) {
  // For a new key both ends of the range are the place where it belongs, so the hint is right
  // there too. With values "1" and "3" present, "2" stops at "3" and goes before it; an equal
  // value goes after its twin.
  auto [position, end] = parameters.equal_range(key);
  while (position != end && position->second <= value) ++position;
  parameters.emplace_hint(position, std::move(key), std::move(value));
}

}  // namespace

URI::URI(const std::string& uri) { Parse(uri); }
URI::URI(const char* uri) { Parse(uri ? uri : ""); }

URI& URI::operator=(const std::string& uri) {
  Parse(uri);
  return *this;
}

URI& URI::operator=(const char* uri) {
  Parse(uri ? uri : "");
  return *this;
}

void URI::SetAuthority(const std::string& authority) {
  if (Refused(authority, "URI authority")) return;
  authority_ = authority;
}

// The refusal comes before any step, so refused text cannot leave a half-parsed value. ParseScheme
// must run before ParsePort: it moves a default port to the new scheme, and a port written in the
// text then replaces it.
void URI::Parse(const std::string& uri) {
  if (Refused(uri, "URI")) return;
  ParseScheme(uri);
  ParseAuthority(uri);
  ParsePort(uri);
  ParsePath(uri);
  ParseQueryString(uri);
}

void URI::ParseScheme(const std::string& uri) {
  const size_t separator = uri.find("://");
  // Text without a scheme is HTTP, unlike an unknown scheme, which the mapper turns into HTTPS.
  scheme_ = separator == std::string::npos
                ? Scheme::HTTP
                : SchemeMapper::FromString(uri.substr(0, separator).c_str());
  // A port the text or an earlier value chose survives; only the defaults follow the scheme.
  if (scheme_ == Scheme::HTTP && (port_ == 0 || port_ == kHttpsPort)) port_ = kHttpPort;
  if (scheme_ == Scheme::HTTPS && (port_ == 0 || port_ == kHttpPort)) port_ = kHttpsPort;
}

void URI::ParseAuthority(const std::string& uri) {
  const size_t start = AuthorityStart(uri);
  if (start >= uri.size()) {
    authority_.clear();
    return;
  }
  size_t end;
  // A bracketed IPv6 address holds colons of its own, so it ends at "]", which is kept:
  // "[::1]:8080" gives "[::1]".
  if (uri[start] == '[') {
    end = uri.find(']', start);
    if (end == std::string::npos) {
      LogMalformed(uri);
      end = uri.size();
    } else {
      ++end;
    }
  } else {
    end = uri.find_first_of(":/?", start);
    if (end == std::string::npos) end = uri.size();
  }
  authority_ = uri.substr(start, end - start);
}

void URI::ParsePort(const std::string& uri) {
  const size_t start = AuthorityStart(uri);
  size_t searchStart = start;
  if (start < uri.size() && uri[start] == '[') {
    // Searching from the closing bracket keeps the address's own colons from being taken for the
    // port separator.
    searchStart = uri.find(']', start);
    if (searchStart == std::string::npos) {
      LogMalformed(uri);
      searchStart = start;
    }
  }
  const size_t colon = uri.find(':', searchStart);
  if (colon == std::string::npos) return;
  // A colon after the first "/" or "?" belongs to the path or query, as in "a/b:1", and names no
  // port.
  const size_t pathOrQuery = uri.find_first_of("/?", searchStart);
  if (pathOrQuery != std::string::npos && pathOrQuery < colon) return;

  size_t digitsEnd = colon + 1;
  // Wider than a port on purpose: the largest value reached is 65535 * 10 + 9 = 655359, after
  // which further digits are only skipped.
  uint32_t port = 0;
  while (digitsEnd < uri.size() && uri[digitsEnd] >= '0' && uri[digitsEnd] <= '9') {
    // Stops growing once out of range, so no run of digits can overflow.
    if (port <= UINT16_MAX) port = port * 10 + static_cast<uint32_t>(uri[digitsEnd] - '0');
    ++digitsEnd;
  }
  // An empty port means the scheme's default. A number beyond 65535 names no port: 0, on which
  // nothing connects, rather than a port the number wrapped around to.
  if (digitsEnd == colon + 1) return;
  if (port > UINT16_MAX) {
    LogMalformed(uri);
    port_ = 0;
    return;
  }
  port_ = static_cast<uint16_t>(port);
}

void URI::ParsePath(const std::string& uri) {
  const size_t start = std::min(AuthorityStart(uri), uri.size());
  // The path is sought only before the "?", so the slash in "a?x=/b" does not start one.
  const size_t query = uri.find('?', start);
  const std::string beforeQuery =
      uri.substr(start, query == std::string::npos ? std::string::npos : query - start);
  const size_t slash = beforeQuery.find('/');
  if (slash != std::string::npos) {
    SetPath(beforeQuery.substr(slash));
  } else {
    pathSegments_.clear();
    // Adds no segment but sets the trailing-slash flag: GetPath gives "/", while GetURIString
    // renders no path.
    AddPathSegments("/");
  }
}

void URI::ParseQueryString(const std::string& uri) {
  const size_t query = uri.find('?');
  if (query != std::string::npos) queryString_ = uri.substr(query);
}

std::string URI::JoinSegments(std::string (*encode)(const std::string&)) const {
  std::string path;
  for (const std::string& segment : pathSegments_) {
    path += '/';
    path += encode(segment);
  }
  // One "/" is added even when both conditions hold, so an empty path is "/" and not "//";
  // segments "a" and "b" with the flag set give "/a/b/".
  if (pathSegments_.empty() || pathHasTrailingSlash_) path += '/';
  return path;
}

std::string URI::GetPath() const { return JoinSegments(Unencoded); }
std::string URI::GetURLEncodedPath() const { return JoinSegments(UrlEncoded); }
std::string URI::GetRfc3986EncodedPath() const { return JoinSegments(EncodePathSegment); }

void URI::SetPath(const std::string& path) {
  pathSegments_.clear();
  AddPathSegments(path);
}

void URI::AddPathSegments(const char* path) { AddPathSegments(std::string(path ? path : "")); }

// "/a//b/" appends "a" and "b" and sets the flag. An empty text appends nothing but clears the
// flag.
void URI::AddPathSegments(const std::string& path) {
  for (std::string& segment : StringUtils::Split(path, '/')) {
    pathSegments_.push_back(std::move(segment));
  }
  pathHasTrailingSlash_ = !path.empty() && path.back() == '/';
}

// "/a//b/" appends "", "a", "" and "b" and sets the flag, which GetPath renders as "//a//b/" when
// no segments came before. Empty text returns early and leaves the flag as it was.
void URI::AddPathSegmentsAsWritten(const std::string& path) {
  if (path.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    if (slash == std::string::npos) {
      // The piece after the last "/" is empty exactly when the path ends in "/".
      if (start < path.size()) pathSegments_.push_back(path.substr(start));
      break;
    }
    pathSegments_.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  pathHasTrailingSlash_ = path.back() == '/';
}

std::string URI::URLEncodePath(const std::string& path) {
  std::string encoded;
  for (const std::string& segment : StringUtils::Split(path, '/')) {
    encoded += '/';
    encoded += StringUtils::URLEncode(segment);
  }
  if (!path.empty() && path.back() == '/') encoded += '/';
  // The loop puts "/" before each piece, so the first is taken off again when the text had none:
  // "a//b/" becomes "/a/b/", then "a/b/". Empty text stops at the first test, before front() is
  // called.
  if (!encoded.empty() && path.front() != '/') encoded.erase(0, 1);
  return encoded;
}

void URI::SetRfc3986PathEncoding(bool rfc3986Encoded) {
  rfc3986PathEncoding.store(rfc3986Encoded, std::memory_order_relaxed);
}

void URI::SetQueryString(const std::string& query) {
  if (Refused(query, "query string")) return;
  if (query.empty() || query.front() == '?') {
    queryString_ = query;
  } else {
    queryString_ = "?" + query;
  }
}

// Encodes both parts, so they must arrive unencoded; SetQueryString takes its text as it stands.
// The first parameter follows "?", later ones "&".
void URI::AddQueryStringParameter(const char* key, const std::string& value) {
  queryString_ += queryString_.empty() ? '?' : '&';
  queryString_ += StringUtils::URLEncode(key ? key : "");
  queryString_ += '=';
  queryString_ += StringUtils::URLEncode(value);
}

void URI::AddQueryStringParameter(const std::map<std::string, std::string>& parameters) {
  for (const auto& [key, value] : parameters) AddQueryStringParameter(key.c_str(), value);
}

QueryStringParameterCollection URI::GetQueryStringParameters(bool decode) const {
  QueryStringParameterCollection parameters;
  // Starts past the leading "?", which a non-empty query holds.
  size_t position = 1;
  while (position < queryString_.size()) {
    size_t pairEnd = queryString_.find('&', position);
    if (pairEnd == std::string::npos) pairEnd = queryString_.size();
    const std::string pair = queryString_.substr(position, pairEnd - position);
    position = pairEnd + 1;

    // Only the first "=" separates: "a=b=c" is key "a" with value "b=c".
    const size_t equals = pair.find('=');
    std::string key = equals == std::string::npos ? pair : pair.substr(0, equals);
    std::string value = equals == std::string::npos ? pair : pair.substr(equals + 1);
    // Decoded after the split, so an encoded "&" or "=" inside a value cannot divide it.
    if (decode) {
      key = StringUtils::URLDecode(key);
      value = StringUtils::URLDecode(value);
    }
    InsertValueOrderedParameter(parameters, std::move(key), std::move(value));
  }
  return parameters;
}

void URI::CanonicalizeQueryString() {
  if (queryString_.find('=') == std::string::npos) return;
  std::string canonical;
  // Read without decoding, so the parts go back as they were encoded, and the collection's order
  // does the sorting: "?b=2&a=1&a=0" becomes "?a=0&a=1&b=2". Among other pairs, a bare "k" is
  // written as "k=k".
  for (const auto& [key, value] : GetQueryStringParameters(false)) {
    canonical += canonical.empty() ? '?' : '&';
    canonical += key;
    canonical += '=';
    canonical += value;
  }
  queryString_ = canonical;
}

std::string URI::GetURIString(bool includeQueryString) const {
  std::string text = SchemeMapper::ToString(scheme_);
  text += "://";
  text += authority_;
  // Only the port that fits the scheme is left out: 443 is written for HTTP, and so is the 0 left
  // by an out-of-range port.
  if (port_ != UriDefaultPort(scheme_)) {
    text += ':';
    text += std::to_string(port_);
  }
  // Without segments nothing of the path is rendered, not even "/".
  if (!pathSegments_.empty()) text += GetRfc3986EncodedPath();
  if (includeQueryString) text += queryString_;
  return text;
}

}  // namespace Zyl::Http

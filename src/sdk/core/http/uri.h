#pragma once
// The target of an SDK HTTP request: scheme, authority, port, unencoded path segments and the
// query string. A plain value; the path is encoded only when it is rendered.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sdk/core/http/scheme.h"

namespace Zyl::Http {

// Ordered by key in byte order; equal keys stand in ascending value order.
using QueryStringParameterCollection = std::multimap<std::string, std::string>;

class URI {
 public:
  URI() = default;
  // Parses the text. A text holding a carriage return, line feed or NUL byte is refused (logged)
  // and leaves the value as it was, so it can never reach a request line or a header.
  URI(const std::string& uri);  // NOLINT: converting on purpose, endpoints arrive as text
  URI(const char* uri);         // NOLINT
  // Parses into the current value without resetting it first.
  URI& operator=(const std::string& uri);
  URI& operator=(const char* uri);

  Scheme GetScheme() const { return scheme_; }
  void SetScheme(Scheme scheme) { scheme_ = scheme; }
  const std::string& GetAuthority() const { return authority_; }
  // Refused (logged, unchanged) when it holds a carriage return, line feed or NUL byte.
  void SetAuthority(const std::string& authority);
  uint16_t GetPort() const { return port_; }
  void SetPort(uint16_t port) { port_ = port; }

  // "/" and the segments joined by "/", with a final "/" when there are none or the path ended
  // in one.
  std::string GetPath() const;
  std::string GetURLEncodedPath() const;
  std::string GetRfc3986EncodedPath() const;
  const std::vector<std::string>& GetPathSegments() const { return pathSegments_; }
  bool HasTrailingSlash() const { return pathHasTrailingSlash_; }
  void SetPath(const std::string& path);
  // Appends the non-empty pieces between "/"; the trailing-slash flag follows the last text given.
  void AddPathSegments(const char* path);
  void AddPathSegments(const std::string& path);
  // Appends every piece between "/" as written: empty pieces (a leading "/", "a//b") and "." or
  // ".." stay segments, and a final "/" sets the trailing-slash flag. For object keys, which are
  // names, not paths.
  void AddPathSegmentsAsWritten(const std::string& path);
  // Each piece of the path URL-encoded; the text's leading and trailing "/" are kept as they are.
  static std::string URLEncodePath(const std::string& path);
  // Process-wide, set once at start-up: path segments take the plain URL encoding.
  static void SetRfc3986PathEncoding(bool rfc3986Encoded);

  // Empty, or the whole query with its leading "?".
  const std::string& GetQueryString() const { return queryString_; }
  // "?" is put in front when missing; an empty text clears the query. A text holding a carriage
  // return, line feed or NUL byte is refused (logged, unchanged).
  void SetQueryString(const std::string& query);
  void AddQueryStringParameter(const char* key, const std::string& value);
  void AddQueryStringParameter(const std::map<std::string, std::string>& parameters);
  // A pair without "=" is its own key and value.
  QueryStringParameterCollection GetQueryStringParameters(bool decode = true) const;
  // Keys ascending, equal keys by ascending value, as request signing wants them. A query
  // without any "=" is left alone.
  void CanonicalizeQueryString();

  std::string GetURIString(bool includeQueryString = true) const;

 private:
  void Parse(const std::string& uri);
  void ParseScheme(const std::string& uri);
  void ParseAuthority(const std::string& uri);
  void ParsePort(const std::string& uri);
  void ParsePath(const std::string& uri);
  void ParseQueryString(const std::string& uri);
  std::string JoinSegments(std::string (*encode)(const std::string&)) const;

  Scheme scheme_ = Scheme::HTTP;
  std::string authority_;
  uint16_t port_ = 80;
  std::vector<std::string> pathSegments_;
  bool pathHasTrailingSlash_ = false;
  std::string queryString_;
};

}  // namespace Zyl::Http

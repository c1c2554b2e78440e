/*
 * Pins how a URI is split into scheme, authority, port, path segments and query, and how these are
 * joined again. One table covers parsing and rendering; the tests after it change a URI step by
 * step, so their expectations depend on the order of the calls. Log capture is used where
 * malformed or refused text must leave error lines. One path encoding depends on a process-wide
 * switch, which the test that turns it on also turns off.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/http/uri.h"

namespace {

using Zyl::Http::Scheme;
using Zyl::Http::URI;
using Segments = std::vector<std::string>;

// Error lines of the "Uri" tag that hold the text.
int CountErrors(const std::vector<std::string>& lines, const std::string& text) {
  int count = 0;
  for (const std::string& line : lines) {
    // rfind with position 0 matches only at the start, so "[ERROR] " quoted inside a message does
    // not count. The combined condition adds 0 or 1 for each line.
    count += line.rfind("[ERROR] ", 0) == 0 && line.find(" Uri [") != std::string::npos &&
             line.find(text) != std::string::npos;
  }
  return count;
}

// A URI without segments counts as having a trailing slash and reports the path "/", yet renders
// without one. The port is rendered only when it differs from the scheme's default: "ftp" is read
// as HTTPS, so its port 21 stays in the text.
TEST(Uri, ParsesAndRendersTable) {
  const struct {
    const char* text;
    Scheme scheme;
    const char* authority;
    uint16_t port;
    Segments segments;
    bool trailingSlash;
    const char* query;
    const char* path;
    const char* rendered;
  } cases[] = {
      {"https://host", Scheme::HTTPS, "host", 443, {}, true, "", "/", "https://host"},
      {"http://host:8080/a//b/?x=1&y",
       Scheme::HTTP,
       "host",
       8080,
       {"a", "b"},
       true,
       "?x=1&y",
       "/a/b/",
       "http://host:8080/a/b/?x=1&y"},
      {"host", Scheme::HTTP, "host", 80, {}, true, "", "/", "http://host"},
      {"HTTP://Host/p", Scheme::HTTP, "Host", 80, {"p"}, false, "", "/p", "http://Host/p"},
      {"ftp://host:21/p", Scheme::HTTPS, "host", 21, {"p"}, false, "", "/p", "https://host:21/p"},
      {"https://[::1]:8443/p",
       Scheme::HTTPS,
       "[::1]",
       8443,
       {"p"},
       false,
       "",
       "/p",
       "https://[::1]:8443/p"},
      {"https://host?a=1", Scheme::HTTPS, "host", 443, {}, true, "?a=1", "/", "https://host?a=1"},
      {"https://host/a?b=/c:1",
       Scheme::HTTPS,
       "host",
       443,
       {"a"},
       false,
       "?b=/c:1",
       "/a",
       "https://host/a?b=/c:1"},
      // An empty port is the scheme's default, not port 0.
      {"http://host:/x", Scheme::HTTP, "host", 80, {"x"}, false, "", "/x", "http://host/x"},
      // A number beyond 65535 names no port; nothing connects to 0.
      {"http://host:65536/x", Scheme::HTTP, "host", 0, {"x"}, false, "", "/x", "http://host:0/x"},
      {"http://host:99999999999999999999999/x",
       Scheme::HTTP,
       "host",
       0,
       {"x"},
       false,
       "",
       "/x",
       "http://host:0/x"},
      {"http://host:65535", Scheme::HTTP, "host", 65535, {}, true, "", "/", "http://host:65535"},
      // Path pieces are kept unencoded and encoded when rendered; "~" and ":" stay.
      {"https://h/a%20b/%7E:x",
       Scheme::HTTPS,
       "h",
       443,
       {"a%20b", "%7E:x"},
       false,
       "",
       "/a%20b/%7E:x",
       "https://h/a%2520b/%257E:x"},
      {"https://h/caf\xc3\xa9/x y",
       Scheme::HTTPS,
       "h",
       443,
       {"caf\xc3\xa9", "x y"},
       false,
       "",
       "/caf\xc3\xa9/x y",
       "https://h/caf%C3%A9/x%20y"},
      {"", Scheme::HTTP, "", 80, {}, true, "", "/", "http://"},
  };
  for (const auto& c : cases) {
    const URI uri(c.text);
    EXPECT_EQ(uri.GetScheme(), c.scheme) << c.text;
    EXPECT_EQ(uri.GetAuthority(), c.authority) << c.text;
    EXPECT_EQ(uri.GetPort(), c.port) << c.text;
    EXPECT_EQ(uri.GetPathSegments(), c.segments) << c.text;
    EXPECT_EQ(uri.HasTrailingSlash(), c.trailingSlash) << c.text;
    EXPECT_EQ(uri.GetQueryString(), c.query) << c.text;
    EXPECT_EQ(uri.GetPath(), c.path) << c.text;
    EXPECT_EQ(uri.GetURIString(), c.rendered) << c.text;
  }
  // The false argument drops the query and leaves the port and path in place.
  EXPECT_EQ(URI("http://host:8080/a?x=1").GetURIString(false), "http://host:8080/a");
}

TEST(Uri, UnclosedIpv6LiteralIsLoggedAndParsingGoesOn) {
  Zyl::testing::ScopedCapturingLog log;
  // With no "]" to end the literal, all the text after "://" becomes the authority, "/p" included.
  const URI uri("https://[::1/p");
  EXPECT_EQ(uri.GetAuthority(), "[::1/p");
  EXPECT_EQ(uri.GetPort(), 443);  // the ":" inside the literal has no digits behind it
  // This single parse logs the error twice. The newline in the searched text makes sure the
  // message ends right after the URI.
  EXPECT_EQ(CountErrors(log.Lines(), "] Malformed uri: https://[::1/p\n"), 2);
}

// One object is assigned again and again because its port carries over. Text without a port swaps
// 443 for 80 when the scheme changes, but 9000 is neither scheme's default and so survives the
// next assignment.
TEST(Uri, SchemeChangeMovesOnlyDefaultPorts) {
  URI uri;
  uri = "https://host/a";
  EXPECT_EQ(uri.GetPort(), 443);
  uri = "http://host/a";
  EXPECT_EQ(uri.GetPort(), 80);
  uri.SetPort(9000);
  uri = "https://host/a";
  EXPECT_EQ(uri.GetPort(), 9000);
}

TEST(Uri, LineBreaksAndNulAreRefusedWhereTheTextWouldGoRaw) {
  Zyl::testing::ScopedCapturingLog log;
  // The last text needs its length: 14 characters, the NUL and "b" make 16. Built from the pointer
  // alone, the string would end before the NUL and hold nothing to refuse.
  const std::string texts[] = {"https://host/a\r\nx-injected: 1", "https://host/a?x=1\nb",
                               "https://ho\rst/", std::string("https://host/a\0b", 16)};
  for (const std::string& text : texts) {
    URI uri("https://kept:8443/k?q=1");
    uri = text;
    // A refusal is complete: no part of the new text is taken, and the old port, path and query
    // all stay.
    EXPECT_EQ(uri.GetURIString(), "https://kept:8443/k?q=1");
    // A constructor has no earlier value to keep, so refused text renders the same as empty text.
    EXPECT_EQ(URI(text).GetURIString(), "http://");
  }
  URI uri("https://host/a?x=1");
  uri.SetQueryString("y=2\r\nx-injected: 1");
  uri.SetAuthority("evil\r\nx: 1");
  EXPECT_EQ(uri.GetURIString(), "https://host/a?x=1");
  // Four texts, each refused once by assignment and once by the constructor, make 8; the query and
  // the authority just above make 10.
  EXPECT_EQ(CountErrors(log.Lines(), "] Refused a"), 10);
  // Segments and parameters are always encoded on the wire, so their bytes are kept.
  uri.AddPathSegments("line\nbreak");
  uri.AddQueryStringParameter("k", "v\r\n");
  EXPECT_EQ(uri.GetURIString(), "https://host/a/line%0Abreak?x=1&k=v%0D%0A");
}

TEST(Uri, PathSegmentsAndTheirEncodings) {
  URI uri("https://host");
  // Slashes only separate: "/v1/" adds the single segment "v1", and the slash at its end sets the
  // trailing slash.
  uri.AddPathSegments("/v1/");
  EXPECT_TRUE(uri.HasTrailingSlash());
  uri.AddPathSegments(std::string("a b/\xc3\xa9"));
  EXPECT_FALSE(uri.HasTrailingSlash());  // the last text decides
  EXPECT_EQ(uri.GetPathSegments(), (Segments{"v1", "a b", "\xc3\xa9"}));
  EXPECT_EQ(uri.GetRfc3986EncodedPath(), "/v1/a%20b/%C3%A9");
  EXPECT_EQ(uri.GetURLEncodedPath(), "/v1/a%20b/%C3%A9");
  uri.AddPathSegments("$&,:=@+%/");
  // The two encodings differ in "$&,:=@", which stay as they are here and are escaped in the
  // URL-encoded path. "+" and "%" are escaped in both.
  EXPECT_EQ(uri.GetRfc3986EncodedPath(), "/v1/a%20b/%C3%A9/$&,:=@%2B%25/");
  EXPECT_EQ(uri.GetURLEncodedPath(), "/v1/a%20b/%C3%A9/%24%26%2C%3A%3D%40%2B%25/");
  // The switch is static, so it changes the output of a URI that already exists. Left on, it would
  // also change the encoded paths of later tests in this process.
  URI::SetRfc3986PathEncoding(true);
  EXPECT_EQ(uri.GetRfc3986EncodedPath(), "/v1/a%20b/%C3%A9/%24%26%2C%3A%3D%40%2B%25/");
  URI::SetRfc3986PathEncoding(false);

  // An empty path removes all segments added above; the path then reads as "/" while the rendered
  // URI ends at the host.
  uri.SetPath("");
  EXPECT_EQ(uri.GetPath(), "/");
  EXPECT_EQ(uri.GetURIString(), "https://host");

  const std::pair<const char*, const char*> encodePath[] = {
      {"", ""}, {"/", "/"}, {"a b/c", "a%20b/c"}, {"/a//b/", "/a/b/"}, {"a/", "a/"}};
  // Works on plain text without a URI: repeated slashes collapse to one, and a leading or trailing
  // slash appears only if the text had it.
  for (const auto& [text, encoded] : encodePath) EXPECT_EQ(URI::URLEncodePath(text), encoded);
}

TEST(Uri, QueryParametersAreEncodedAndReadBackInCanonicalOrder) {
  URI uri("https://host/");
  uri.AddQueryStringParameter("a b", "c&d");
  EXPECT_EQ(uri.GetQueryString(), "?a%20b=c%26d");
  // The pairs are listed with "z" first but appended in key order, so "m" comes out ahead of it.
  uri.AddQueryStringParameter({{"z", "1"}, {"m", "\xc3\xa9"}});
  EXPECT_EQ(uri.GetQueryString(), "?a%20b=c%26d&m=%C3%A9&z=1");
  const Zyl::Http::QueryStringParameterCollection decoded = uri.GetQueryStringParameters();
  EXPECT_EQ(decoded, (Zyl::Http::QueryStringParameterCollection{
                         {"a b", "c&d"}, {"m", "\xc3\xa9"}, {"z", "1"}}));

  // Text set as a whole is kept as written, with only the missing "?" added; the ordering below
  // happens on reading.
  uri.SetQueryString("b=2&a=1&a=0&flag&&a=1");
  EXPECT_EQ(uri.GetQueryString(), "?b=2&a=1&a=0&flag&&a=1");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Pairs are ordered by key, then value, and duplicates stay, so "a=1" appears twice. The empty
  // piece between the two "&" gives a pair of empty strings, and "flag" without "=" serves as its
  // own value.
  const Pairs ordered = {{"", ""},   {"a", "0"}, {"a", "1"},
                         {"a", "1"}, {"b", "2"}, {"flag", "flag"}};
  const auto parameters = uri.GetQueryStringParameters();
  EXPECT_EQ(Pairs(parameters.begin(), parameters.end()), ordered);

  // Values compare as text, not as numbers: "a=10" goes before "a=2" because "1" sorts before "2".
  const std::pair<const char*, const char*> canonical[] = {
      {"?z=1&a=2", "?a=2&z=1"},
      {"?justtext", "?justtext"},
      {"?b=%2F&a=x+y&b=%20", "?a=x+y&b=%20&b=%2F"},  // kept as written, ordered by the raw text
      {"?a=2&a=10", "?a=10&a=2"},
  };
  for (const auto& [query, expected] : canonical) {
    uri.SetQueryString(query);
    uri.CanonicalizeQueryString();
    EXPECT_EQ(uri.GetQueryString(), expected) << query;
  }
  uri.SetQueryString("");
  EXPECT_EQ(uri.GetQueryString(), "");
  EXPECT_TRUE(uri.GetQueryStringParameters().empty());
}

}  // namespace

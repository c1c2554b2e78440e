// URIs from endpoint rules, settings and redirects, read by the runtime's zyl_uri parser and the
// SDK's Zyl::Http::URI; the runtime's percent-encoders and decoder over the same bytes.
//
// Properties: runtime parts rebuilt through the builder parse back into the same parts; the
// parameters of a query string lie inside it; encoding then decoding gives the bytes back, and
// decoding accepts exactly the texts whose "%" are followed by two hexadecimal digits. An SDK URI
// renders to a text that reads back with the same scheme, authority, port, query and number of
// path segments; its rendered path is printable ASCII, and no rendering ever holds a carriage
// return, line feed or NUL.

#include <zyl/common/allocator.h>
#include <zyl/common/array_list.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/common_library.h>
#include <zyl/common/uri.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "sdk/core/http/uri.h"

namespace {

std::string Text(const zyl_byte_cursor& cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

bool Inside(const zyl_byte_cursor& part, const zyl_byte_cursor& whole) {
  return part.len == 0 || (part.ptr >= whole.ptr && part.ptr + part.len <= whole.ptr + whole.len);
}

void CheckRuntimeParse(const std::string& text) {
  zyl_allocator* allocator = zyl_default_allocator();
  const zyl_byte_cursor input = zyl_byte_cursor_from_array(text.data(), text.size());
  zyl_uri uri;
  if (zyl_uri_init_parse(&uri, allocator, &input) != 0) return;
  const zyl_byte_cursor whole = zyl_byte_cursor_from_buf(&uri.uri_str);
  for (const zyl_byte_cursor* part : {&uri.scheme, &uri.authority, &uri.userinfo, &uri.host_name,
                                      &uri.path, &uri.query_string, &uri.path_and_query}) {
    FUZZ_CHECK(Inside(*part, whole));
  }
  zyl_uri_param param{};
  for (int count = 0; zyl_uri_query_string_next_param(&uri, &param); ++count) {
    FUZZ_CHECK(count <= static_cast<int>(uri.query_string.len));
    FUZZ_CHECK(Inside(param.key, uri.query_string) && Inside(param.value, uri.query_string));
  }

  // Rebuilt from its parts (without user information, which the builder has no place for).
  const bool user_information = std::memchr(uri.authority.ptr, '@', uri.authority.len) != nullptr;
  if (!user_information && uri.scheme.len != 0 && uri.host_name.len != 0) {
    zyl_uri_builder_options options{};
    options.scheme = uri.scheme;
    options.host_name = uri.host_name;
    options.port = uri.port;
    options.path = uri.path;
    options.query_string = uri.query_string;
    zyl_uri rebuilt;
    if (zyl_uri_init_from_builder_options(&rebuilt, allocator, &options) == 0) {
      FUZZ_CHECK(Text(rebuilt.scheme) == Text(uri.scheme));
      FUZZ_CHECK(Text(rebuilt.host_name) == Text(uri.host_name));
      FUZZ_CHECK(rebuilt.port == uri.port);
      FUZZ_CHECK(Text(rebuilt.path) == Text(uri.path));
      FUZZ_CHECK(Text(rebuilt.query_string) == Text(uri.query_string));
      zyl_uri_clean_up(&rebuilt);
    }
  }
  zyl_uri_clean_up(&uri);
}

bool WellFormedEscapes(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size()) return false;
    if (!std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return false;
    }
    i += 2;
  }
  return true;
}

std::string Decoded(const zyl_byte_cursor& text, bool& ok) {
  zyl_byte_buf out;
  FUZZ_CHECK(zyl_byte_buf_init(&out, zyl_default_allocator(), 16) == 0);
  ok = zyl_byte_buf_append_decoding_uri(&out, &text) == 0;
  std::string bytes(reinterpret_cast<const char*>(out.buffer), out.len);
  zyl_byte_buf_clean_up(&out);
  return bytes;
}

void CheckRuntimeCoding(const std::string& text) {
  const zyl_byte_cursor input = zyl_byte_cursor_from_array(text.data(), text.size());
  bool ok = false;
  (void)Decoded(input, ok);
  FUZZ_CHECK(ok == WellFormedEscapes(text));
  for (const bool path : {false, true}) {
    zyl_byte_buf encoded;
    FUZZ_CHECK(zyl_byte_buf_init(&encoded, zyl_default_allocator(), 16) == 0);
    FUZZ_CHECK((path ? zyl_byte_buf_append_encoding_uri_path(&encoded, &input)
                     : zyl_byte_buf_append_encoding_uri_param(&encoded, &input)) == 0);
    for (size_t i = 0; i < encoded.len; ++i) {
      const unsigned char c = encoded.buffer[i];
      FUZZ_CHECK(std::isalnum(c) || std::strchr("-._~%", c) != nullptr || (path && c == '/'));
    }
    FUZZ_CHECK(Decoded(zyl_byte_cursor_from_buf(&encoded), ok) == text && ok);
    zyl_byte_buf_clean_up(&encoded);
  }
}

bool HoldsLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Path segments are kept as given and encoded on rendering, so a rendered text read again holds
// the encoded segments: what must survive is everything else, and the number of segments.
void CheckSdk(const std::string& text) {
  const Zyl::Http::URI uri(text);
  const std::string rendered = uri.GetURIString();
  FUZZ_CHECK(!HoldsLineBreakOrNul(rendered));
  FUZZ_CHECK(!HoldsLineBreakOrNul(uri.GetURIString(false)));
  (void)uri.GetQueryStringParameters();
  for (const std::string& path : {uri.GetRfc3986EncodedPath(), uri.GetURLEncodedPath()}) {
    for (const char c : path) FUZZ_CHECK(c > ' ' && c < 0x7F && c != '?' && c != '#');
  }
  Zyl::Http::URI canonical(rendered);
  canonical.CanonicalizeQueryString();
  FUZZ_CHECK(!HoldsLineBreakOrNul(canonical.GetURIString()));
  // A bracketed authority runs to its "]" (or, unclosed, to the end; logged as malformed), while
  // the path and query are looked for from its start: one holding "/" or "?" reads back longer.
  const std::string& authority = uri.GetAuthority();
  if (!authority.empty() && authority[0] == '[' &&
      (authority.find(']') == std::string::npos ||
       authority.find_first_of("/?") != std::string::npos)) {
    return;
  }
  const Zyl::Http::URI again(rendered);
  if (again.GetAuthority() != uri.GetAuthority() || again.GetPort() != uri.GetPort() ||
      again.GetQueryString() != uri.GetQueryString()) {
    std::fprintf(stderr, "\"%s\" reads as \"%s\"\n", rendered.c_str(),
                 again.GetURIString().c_str());
  }
  FUZZ_CHECK(again.GetScheme() == uri.GetScheme() && again.GetPort() == uri.GetPort());
  FUZZ_CHECK(again.GetAuthority() == uri.GetAuthority());
  FUZZ_CHECK(again.GetQueryString() == uri.GetQueryString());
  FUZZ_CHECK(again.GetPathSegments().size() == uri.GetPathSegments().size());
  if (!uri.GetPathSegments().empty()) FUZZ_CHECK(again.HasTrailingSlash() == uri.HasTrailingSlash());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zyl_common_library_init(zyl_default_allocator());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckRuntimeParse(text);
  CheckRuntimeCoding(text);
  CheckSdk(text);
  return 0;
}

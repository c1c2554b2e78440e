/*
 * Checks the bytes of HTTP message text against lookup tables built at compile time, and tells
 * which header names carry secrets. The exported functions read only the cursor they are given and
 * keep no state, so they can be called in any order.
 */
#include <zyl/http/http.h>

#include <array>

// Byte classes of message text: tokens (names and methods), field values and paths.

namespace {

using HttpByteClass = std::array<bool, 256>;

// The two inner ranges cover more than they seem to: '#' to '\'' takes in # $ % & ', and '^' to
// 'z' takes in ^ _ ` and the lower-case letters.
constexpr bool IsHttpTokenByte(unsigned c, bool allow_upper) {
  return c == '!' || (c >= '#' && c <= '\'') || c == '*' || c == '+' || c == '-' || c == '.' ||
         (c >= '0' && c <= '9') || (allow_upper && c >= 'A' && c <= 'Z') ||
         (c >= '^' && c <= 'z') || c == '|' || c == '~';
}

constexpr HttpByteClass MakeHttpByteClass(bool (*member)(unsigned)) {
  HttpByteClass table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = member(c);
  return table;
}

constexpr HttpByteClass kHttpTokenBytes =
    MakeHttpByteClass([](unsigned c) { return IsHttpTokenByte(c, true); });
constexpr HttpByteClass kHttpLowerCaseTokenBytes =
    MakeHttpByteClass([](unsigned c) { return IsHttpTokenByte(c, false); });
// CR, LF, NUL and DEL stay outside, so an accepted value cannot end its header line early.
constexpr HttpByteClass kHttpFieldValueBytes = MakeHttpByteClass(
    [](unsigned c) { return c == '\t' || (c >= 0x20 && c <= 0x7E) || c >= 0x80; });

bool IsHttpWhitespace(uint8_t c) { return c == '\t' || c == ' '; }

// An empty cursor passes, so callers that need at least one byte test the length themselves.
bool AllBytesIn(zyl_byte_cursor cursor, const HttpByteClass& byte_class) {
  for (size_t i = 0; i < cursor.len; ++i) {
    if (!byte_class[cursor.ptr[i]]) return false;
  }
  return true;
}

const char* const kSecretHeaderNames[] = {
    "authorization",        "proxy-authorization", "cookie", "set-cookie",
    "x-qor-security-token", "x-qor-brelksession-token",
};

}  // namespace

extern "C" {

bool zyl_http_is_valid_token(zyl_byte_cursor token) {
  return token.len > 0 && AllBytesIn(token, kHttpTokenBytes);
}

bool zyl_http_is_valid_lowercase_token(zyl_byte_cursor token) {
  return token.len > 0 && AllBytesIn(token, kHttpLowerCaseTokenBytes);
}

bool zyl_http_is_valid_header_value(zyl_byte_cursor value) {
  // Must come first: the next line reads the first and the last byte.
  if (value.len == 0) return true;
  if (IsHttpWhitespace(value.ptr[0]) || IsHttpWhitespace(value.ptr[value.len - 1])) return false;
  return AllBytesIn(value, kHttpFieldValueBytes);
}

bool zyl_http_is_valid_reason_phrase(zyl_byte_cursor phrase) {
  return AllBytesIn(phrase, kHttpFieldValueBytes);
}

bool zyl_http_is_valid_request_path(zyl_byte_cursor path) {
  if (path.len == 0) return false;
  for (size_t i = 0; i < path.len; ++i) {
    // A space would end the target within the request line; bytes from 0x21 up pass, including
    // 0x7F and above.
    if (path.ptr[i] <= 0x20) return false;
  }
  return true;
}

bool zyl_http_is_pseudo_header_name(zyl_byte_cursor name) {
  return name.len > 0 && name.ptr[0] == ':';
}

zyl_byte_cursor zyl_http_trim_whitespace(zyl_byte_cursor cursor) {
  return zyl_byte_cursor_trim_pred(&cursor, IsHttpWhitespace);
}

bool zyl_http_header_is_secret(zyl_byte_cursor name) {
  for (const char* secret : kSecretHeaderNames) {
    if (zyl_byte_cursor_eq_c_str_ignore_case(&name, secret)) return true;
  }
  return false;
}

}  // extern "C"

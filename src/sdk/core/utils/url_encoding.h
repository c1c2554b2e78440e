#pragma once
// Percent-encoding appended to a text of the caller's choice: a secret (an assertion, a token) is
// encoded straight into the wiping text it goes to, and no other copy of it is made.

#include <string_view>

namespace Zyl::Utils {

namespace url_encoding_detail {

// Letters, digits and "-._~": kept as they are.
inline bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Every byte but the unreserved ones as %XX (upper-case hex); `blank` stands for a space where
// it is not 0.
template <class Text>
void AppendEncoded(std::string_view unsafe, Text& out, char blank) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : unsafe) {
    if (IsUnreserved(c)) {
      out += c;
    } else if (c == ' ' && blank != 0) {
      out += blank;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
}

}  // namespace url_encoding_detail

// Letters, digits and "-._~" are kept; every other byte becomes %XX (upper-case hex).
template <class Text>
void AppendURLEncoded(std::string_view unsafe, Text& out) {
  url_encoding_detail::AppendEncoded(unsafe, out, 0);
}

// application/x-www-form-urlencoded: the same, a blank as "+".
template <class Text>
void AppendFormEncoded(std::string_view unsafe, Text& out) {
  url_encoding_detail::AppendEncoded(unsafe, out, '+');
}

}  // namespace Zyl::Utils

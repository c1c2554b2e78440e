#pragma once
// Percent-encoding appended to a text of the caller's choice: a secret (an assertion, a token) is
// encoded straight into the wiping text it goes to, and no other copy of it is made.

#include <string_view>

namespace Zyl::Utils {

// Letters, digits and "-._~" are kept; every other byte becomes %XX (upper-case hex).
template <class Text>
void AppendURLEncoded(std::string_view unsafe, Text& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : unsafe) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
}

}  // namespace Zyl::Utils

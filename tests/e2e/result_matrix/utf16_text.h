/*
 * Converts text between the UTF-8 the tests keep in std::string and the UTF-16 of the wide ODBC
 * calls, one code point at a time.
 */
#pragma once
// UTF-8 and UTF-16 text for the wide calls and the wide reads; a byte that starts no UTF-8
// sequence, and an unpaired surrogate, become U+FFFD so a wrong answer still prints.
#include <string>

namespace quarlo::testing {

inline std::u16string Utf16Of(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int extra = byte < 0x80             ? 0
                      : (byte & 0xe0) == 0xc0 ? 1
                      : (byte & 0xf0) == 0xe0 ? 2
                      : (byte & 0xf8) == 0xf0 ? 3
                                              : -1;
    // A sequence cut off by the end of the text is replaced byte by byte: a final e4 b8 gives two
    // U+FFFD, one for the lead and one for the stray continuation.
    if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
      out += u'\ufffd';
      ++i;
      continue;
    }
    // The shift leaves the lead byte's payload: 0x1f, 0x0f or 0x07 for one, two or three further
    // bytes.
    char32_t code = extra == 0 ? byte : byte & (0x3f >> extra);
    for (int k = 1; k <= extra; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    i += static_cast<size_t>(extra) + 1;
    // For U+1F600 the remainder is 0xf600, giving the pair d83d de00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xd800 + (code >> 10));
      out += static_cast<char16_t>(0xdc00 + (code & 0x3ff));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

inline std::string Utf8Of(const std::u16string& text) {
  std::string out;
  // Three bytes per unit is the worst case, as a surrogate pair takes four bytes for two units.
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (code >= 0xd800 && code < 0xdc00 && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
        text[i + 1] < 0xe000) {
      // The increment consumes the low surrogate, so the loop does not meet it again as an
      // unpaired one.
      code = 0x10000 + ((code - 0xd800) << 10) + (text[++i] - 0xdc00);
    } else if (code >= 0xd800 && code < 0xe000) {
      code = 0xfffd;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }
  return out;
}

}  // namespace quarlo::testing

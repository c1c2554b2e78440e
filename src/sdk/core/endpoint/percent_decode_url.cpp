/*
 * Decodes in a single pass with a small state machine: outside an escape, after a percent sign, or
 * after a percent sign and one hex digit.
 */
#include "sdk/core/endpoint/percent_decode_url.h"

namespace Zyl::Endpoint {

namespace {
// Accepts both letter cases; -1 marks a character that is no hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::string PercentDecodeUrl(const std::string& text) {
  if (text.find('%') == std::string::npos) return text;
  std::string decoded;
  decoded.reserve(text.size());
  bool inEscape = false;
  char pendingDigit = 0;
  bool hasPendingDigit = false;
  for (const char c : text) {
    if (!inEscape) {
      if (c == '%') {
        inEscape = true;
      } else {
        decoded.push_back(c == '+' ? ' ' : c);
      }
      continue;
    }
    if (c == '%') {
      decoded.push_back('%');  // stays in the escape
      continue;
    }
    const int value = HexValue(c);
    if (value >= 0 && !hasPendingDigit) {
      // The digit is kept as its character, not its value, so that a broken escape can be written
      // back unchanged.
      pendingDigit = c;
      hasPendingDigit = true;
      continue;
    }
    if (value >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the slash.
      decoded.push_back(static_cast<char>(HexValue(pendingDigit) * 16 + value));
    } else {
      // "%4G" comes out as "%4G" again: the sign, the held digit, then the character that broke
      // the escape.
      decoded.push_back('%');
      if (hasPendingDigit) decoded.push_back(pendingDigit);
      decoded.push_back(c);
    }
    inEscape = false;
    hasPendingDigit = false;
  }
  return decoded;
}

}  // namespace Zyl::Endpoint

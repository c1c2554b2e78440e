/*
 * Percent-encodes text byte by byte, with a predicate choosing the bytes that stay, and supplies
 * the predicate for paths.
 */
#include "sdk/core/http/percent_encoding.h"

namespace Zyl::Http {

std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char byte)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so a byte of 0x80 or above shifts to an index from 8 to 15 instead of a negative
    // one.
    const auto byte = static_cast<unsigned char>(c);
    if (keep(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      // A space, 0x20, gives the digits 2 and 0, so "a b" becomes "a%20b".
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

}  // namespace Zyl::Http

namespace Zyl::Http {
namespace {

// "%" is not kept, so text that is already encoded is encoded again: "%20" becomes "%2520".
bool KeepsUnreservedOrSlash(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
         byte == '~' || byte == '/';
}

}  // namespace

std::string PercentEncodePathText(std::string_view path) {
  return PercentEncode(path, KeepsUnreservedOrSlash);
}

}  // namespace Zyl::Http

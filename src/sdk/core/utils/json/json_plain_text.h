#pragma once
// The bytes a JSON text holds as they are, for readers that scan a known compact form themselves:
// neither the closing quote, an escape nor a control character.

#include <array>
#include <cstddef>

namespace Zyl::Utils::Json {

inline constexpr auto kPlainJsonTextByte = [] {
  std::array<bool, 256> plain{};
  for (std::size_t byte = 0x20; byte < plain.size(); ++byte) plain[byte] = byte != '"' && byte != '\\';
  return plain;
}();

// The first byte from `at` (at most `end`) that a plain text cannot hold.
inline const char* SkipPlainJsonText(const char* at, const char* end) {
  while (at < end && kPlainJsonTextByte[static_cast<unsigned char>(*at)]) ++at;
  return at;
}

}  // namespace Zyl::Utils::Json

#pragma once
// The text scan the readers of the service's compact rows share: {"<rows key>":[ elements ]}, an
// element being {} (no value) or {"<value key>":"<text>"} with a text that needs no decoding (no
// escape, no control character), commas between, no blanks. Each reader scans its own spellings
// and leaves every other form to a generic JSON reader.

#include <array>
#include <cstdint>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Zyl::Utils::Json {

// The bytes a JSON text holds as they are: neither the closing quote, an escape nor a control
// character.
inline constexpr auto kPlainJsonTextByte = [] {
  std::array<bool, 256> plain{};
  for (std::size_t byte = 0x20; byte < plain.size(); ++byte) plain[byte] = byte != '"' && byte != '\\';
  return plain;
}();

// Of eight bytes in a word (the first in the lowest), a word whose lowest set bit is the high bit
// of the first byte that a plain text cannot hold; zero when all eight are plain. Higher bits may
// be set falsely, never lower ones.
inline std::uint64_t NonPlainJsonTextBytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const auto zeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighBits; };
  const std::uint64_t control = (word - kOnes * 0x20) & ~word & kHighBits;
  return control | zeroByte(word ^ (kOnes * '"')) | zeroByte(word ^ (kOnes * '\\'));
}

// The first byte from `at` (at most `end`) that a plain text cannot hold: sixteen bytes at a time
// where SSE2 is there, then eight at a time on a little-endian machine, then byte by byte.
inline const char* SkipPlainJsonText(const char* at, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: a quote, a backslash, or a byte of at most 0x1f.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1f);
  while (end - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes));
    if (const int found = _mm_movemask_epi8(stops); found != 0) return at + __builtin_ctz(found);
    at += 16;
  }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (end - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if (const std::uint64_t found = NonPlainJsonTextBytes(word); found != 0) {
      return at + __builtin_ctzll(found) / 8;
    }
    at += 8;
  }
#endif
  while (at < end && kPlainJsonTextByte[static_cast<unsigned char>(*at)]) ++at;
  return at;
}

}  // namespace Zyl::Utils::Json

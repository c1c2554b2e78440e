#pragma once
// Input for the byte-level benchmarks: a fixed, non-repeating-looking pattern, the same on every
// run so the numbers compare.

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> SampleBytes(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  return bytes;
}

#pragma once
// Slicing tables: table 0 is the bytewise table; table k maps a byte to the CRC of that byte
// followed by k zero bytes. Built by the compiler, so they are constant data.

#include <array>
#include <cstdint>

namespace zyl_checksums {

using CrcTables = std::array<std::array<uint32_t, 256>, 16>;

constexpr CrcTables MakeCrcTables(uint32_t reflected_polynomial) {
  CrcTables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? reflected_polynomial : 0);
    tables[0][i] = crc;
  }
  for (int k = 1; k < 16; ++k) {
    for (int i = 0; i < 256; ++i) {
      const uint32_t previous = tables[k - 1][i];
      tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

// Little-endian slicing over the given tables, with the initial and final inversion.
uint32_t CrcWithTables(const CrcTables& tables, const uint8_t* input, int length,
                       uint32_t previous_crc);

}  // namespace zyl_checksums

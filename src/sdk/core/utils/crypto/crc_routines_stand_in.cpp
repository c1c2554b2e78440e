// Compiled only while the runtime checksum library is absent (see crc_routines_stand_in.h).
#if !__has_include(<zyl/checksums/crc.h>)
#include "sdk/core/utils/crypto/crc_routines_stand_in.h"

#include <array>

namespace {

using Table = std::array<uint32_t, 256>;

// Entry i is what the checksum register becomes after byte i has been shifted through it in eight
// steps, lowest bit first, so Run can handle a whole byte per lookup.
constexpr Table MakeTable(uint32_t reflectedPolynomial) {
  Table table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? reflectedPolynomial : 0u);
    table[i] = crc;
  }
  return table;
}

constexpr Table kCrc32 = MakeTable(0xEDB88320u);
constexpr Table kCrc32c = MakeTable(0x82F63B78u);

uint32_t Run(const Table& table, const uint8_t* input, int length, uint32_t previous) {
  // Undoes the inversion made on the previous return. Two calls over "ab" and "cd" therefore give
  // the same value as one over "abcd".
  uint32_t crc = ~previous;
  for (int i = 0; i < length; ++i) crc = table[(crc ^ input[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

}  // namespace

extern "C" uint32_t zyl_checksums_crc32(const uint8_t* input, int length, uint32_t previous_crc) {
  return Run(kCrc32, input, length, previous_crc);
}

extern "C" uint32_t zyl_checksums_crc32c(const uint8_t* input, int length, uint32_t previous_crc) {
  return Run(kCrc32c, input, length, previous_crc);
}
#endif

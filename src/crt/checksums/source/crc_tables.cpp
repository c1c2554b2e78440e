/*
 * Runs a table-driven CRC over a buffer, with one routine for any polynomial since the tables are
 * passed in. Single bytes reach a 4-byte boundary, blocks take the bulk and single bytes finish.
 */
#include "crc_tables.h"

#include <cstddef>
#include <cstring>

namespace zyl_checksums {

namespace {

uint32_t LoadLittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Each byte of a block is looked up in the table whose index is the number of bytes after it.
template <int kBlock>
uint32_t SliceBlock(const CrcTables& t, const uint8_t* p, uint32_t crc) {
  uint32_t result = 0;
  // The running CRC overlaps only the first four bytes, so a block must have at least four. With
  // 16, byte 0 uses table 15 and byte 15 uses table 0.
  const uint32_t first = crc ^ LoadLittleEndian32(p);
  for (int i = 0; i < 4; ++i) result ^= t[kBlock - 1 - i][(first >> (8 * i)) & 0xFF];
  for (int i = 4; i < kBlock; ++i) result ^= t[kBlock - 1 - i][p[i]];
  return result;
}

}  // namespace

uint32_t CrcWithTables(const CrcTables& t, const uint8_t* input, int length,
                       uint32_t previous_crc) {
  if (length <= 0 || input == nullptr) return previous_crc;
  uint32_t crc = ~previous_crc;
  const uint8_t* p = input;
  size_t remaining = static_cast<size_t>(length);
  auto bytewise = [&](size_t count) {
    for (; count > 0; --count, --remaining) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  };
  // Guarantees the up to three alignment bytes exist.
  if (remaining >= 4) {
    const size_t misaligned = reinterpret_cast<uintptr_t>(p) & 3;
    bytewise(misaligned == 0 ? 0 : 4 - misaligned);
    // Aligned, 30 bytes go as one block of 16, three of 4 and two single bytes.
    if (remaining >= 16) {
      for (; remaining >= 16; remaining -= 16, p += 16) crc = SliceBlock<16>(t, p, crc);
    } else if (remaining >= 8) {
      for (; remaining >= 8; remaining -= 8, p += 8) crc = SliceBlock<8>(t, p, crc);
    }
    for (; remaining >= 4; remaining -= 4, p += 4) crc = SliceBlock<4>(t, p, crc);
  }
  bytewise(remaining);
  return ~crc;
}

}  // namespace zyl_checksums

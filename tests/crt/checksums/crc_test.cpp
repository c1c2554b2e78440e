/*
 * Tests the CRC-32 and CRC-32C routines against known check values and a plain bitwise
 * computation. Paths() pairs each routine with its polynomial and expected value; the first two
 * tests walk that list and skip a path that is not available, while the last calls the routines by
 * name on longer data.
 */
#include <zyl/checksums/crc.h>
#include <zyl/checksums/private/crc_paths.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The definition itself, one bit at a time.
uint32_t BitwiseCrc(uint32_t polynomial, const uint8_t* input, size_t length, uint32_t previous) {
  // Inverting here and again on return lets a result serve as the next call's previous value: the
  // two inversions cancel, and an empty input returns previous unchanged.
  uint32_t crc = ~previous;
  for (size_t i = 0; i < length; ++i) {
    crc ^= input[i];
    // Bits leave at the low end, so the polynomials are given in bit-reversed form.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? polynomial : 0);
  }
  return ~crc;
}

using CrcFn = uint32_t (*)(const uint8_t*, int, uint32_t);

struct Path {
  const char* name;
  CrcFn fn;
  uint32_t polynomial;
  uint32_t check;  // of "123456789"
  bool available;
};

std::vector<Path> Paths() {
  return {
      {"crc32", zyl_checksums_crc32, 0xEDB88320U, 0xCBF43926U, true},
      {"crc32 table", zyl_checksums_crc32_table, 0xEDB88320U, 0xCBF43926U, true},
      {"crc32c", zyl_checksums_crc32c, 0x82F63B78U, 0xE3069283U, true},
      {"crc32c table", zyl_checksums_crc32c_table, 0x82F63B78U, 0xE3069283U, true},
      {"crc32c instruction", zyl_checksums_crc32c_instruction, 0x82F63B78U, 0xE3069283U,
       zyl_checksums_crc32c_has_instruction()},
  };
}

const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(CrcTest, CheckValuesWholeAndInPiecesAndEmpty) {
  for (const Path& path : Paths()) {
    if (!path.available) continue;
    SCOPED_TRACE(path.name);
    EXPECT_EQ(path.fn(kCheck, 9, 0), path.check);
    // "1234" first, then "56789" continuing from its result, must equal one pass over all nine
    // digits.
    EXPECT_EQ(path.fn(kCheck + 4, 5, path.fn(kCheck, 4, 0)), path.check);
    EXPECT_EQ(path.fn(kCheck, 0, 0x12345678U), 0x12345678U);
    EXPECT_EQ(path.fn(nullptr, 0, 0), 0U);
    EXPECT_EQ(path.fn(kCheck, -1, 7), 7U);  // a negative count is no data, never a huge read
  }
}

TEST(CrcTest, EveryAlignmentAndShortLengthMatchesTheBitwiseRule) {
  // Each length crosses the bytewise head, every slicing width and the bytewise tail.
  alignas(16) uint8_t storage[16 + 40 + 64];
  // As 131 is odd, the 120 bytes all differ, so a read at the wrong place picks up a wrong value.
  for (size_t i = 0; i < sizeof(storage); ++i) storage[i] = static_cast<uint8_t>(i * 131 + 7);
  for (const Path& path : Paths()) {
    if (!path.available) continue;
    SCOPED_TRACE(path.name);
    // The furthest read ends at 15 + 40 = 55, well inside the storage.
    for (size_t offset = 0; offset < 16; ++offset) {
      for (int length = 0; length <= 40; ++length) {
        const uint8_t* p = storage + offset;
        ASSERT_EQ(path.fn(p, length, 0x9E3779B9U),
                  BitwiseCrc(path.polynomial, p, static_cast<size_t>(length), 0x9E3779B9U))
            << "offset " << offset << " length " << length;
      }
    }
  }
}

TEST(CrcTest, LongInputsAgreeAcrossPathsAndPieces) {
  std::vector<uint8_t> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7919) >> 3);
  const int n = static_cast<int>(data.size());
  EXPECT_EQ(zyl_checksums_crc32(data.data(), n, 0),
            BitwiseCrc(0xEDB88320U, data.data(), data.size(), 0));
  const uint32_t crc32c = BitwiseCrc(0x82F63B78U, data.data(), data.size(), 0);
  EXPECT_EQ(zyl_checksums_crc32c_table(data.data(), n, 0), crc32c);
  if (zyl_checksums_crc32c_has_instruction()) {
    EXPECT_EQ(zyl_checksums_crc32c_instruction(data.data(), n, 0), crc32c);
  }
  uint32_t pieces = 0;
  // 5000 bytes make 15 pieces of 333 and a last one of 5; the odd step also varies the alignment
  // at which pieces start.
  for (int start = 0; start < n; start += 333) {
    pieces = zyl_checksums_crc32c(data.data() + start, std::min(333, n - start), pieces);
  }
  EXPECT_EQ(pieces, crc32c);
}

}  // namespace

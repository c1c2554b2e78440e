// Numbers read from cursors over outside text (ports, lengths, chunk sizes, header values) by the
// runtime's zyl_byte_cursor_parse_u64 and zyl_byte_cursor_parse_hex_u64, and the fixed-width
// big-endian readers.
//
// Properties: each parser accepts exactly a non-empty run of its digits whose value fits in 64
// bits, gives that value, and 0 with the documented error otherwise; a reader that fails leaves
// its cursor where it was.

#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/common_library.h>
#include <zyl/common/error.h>

#include <cstdint>
#include <string>

#include "fuzz_check.h"

namespace {

int DigitValue(unsigned char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// The reference reading, left to right up to the first fault: -1 for a stray byte (or nothing
// to read), -2 for an overflow, else 0 with the value.
int Reference(const std::string& text, unsigned base, uint64_t& value) {
  value = 0;
  if (text.empty()) return -1;
  for (const char c : text) {
    const int digit = DigitValue(static_cast<unsigned char>(c), base);
    if (digit < 0) return -1;
    if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) return -2;
    value = value * base + static_cast<uint64_t>(digit);
  }
  return 0;
}

void CheckParser(const std::string& text, unsigned base) {
  const zyl_byte_cursor cursor = zyl_byte_cursor_from_array(text.data(), text.size());
  uint64_t value = 12345;
  zyl_reset_error();
  const int result = base == 10 ? zyl_byte_cursor_parse_u64(cursor, &value)
                                : zyl_byte_cursor_parse_hex_u64(cursor, &value);
  uint64_t expected = 0;
  const int reference = Reference(text, base, expected);
  FUZZ_CHECK((result == 0) == (reference == 0));
  if (result == 0) {
    FUZZ_CHECK(value == expected);
    return;
  }
  FUZZ_CHECK(result == -1 && value == 0);
  FUZZ_CHECK(zyl_last_error() ==
             (reference == -2 ? ZYL_ERROR_OVERFLOW_DETECTED : ZYL_ERROR_INVALID_ARGUMENT));
}

void CheckReaders(const std::string& text) {
  zyl_byte_cursor cursor = zyl_byte_cursor_from_array(text.data(), text.size());
  while (cursor.len > 0) {
    const size_t before = cursor.len;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    const uint8_t selector = cursor.ptr[0] % 4;
    bool read = false;
    switch (selector) {
      case 0: read = zyl_byte_cursor_read_u8(&cursor, &u8); break;
      case 1: read = zyl_byte_cursor_read_be16(&cursor, &u16); break;
      case 2: read = zyl_byte_cursor_read_be24(&cursor, &u32); break;
      default: read = zyl_byte_cursor_read_be32(&cursor, &u32); break;
    }
    const size_t width = selector == 0 ? 1 : selector + 1;
    FUZZ_CHECK(read == (before >= width));
    FUZZ_CHECK(cursor.len == (read ? before - width : before));
    if (!read) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zyl_common_library_init(zyl_default_allocator());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckParser(text, 10);
  CheckParser(text, 16);
  CheckReaders(text);
  return 0;
}

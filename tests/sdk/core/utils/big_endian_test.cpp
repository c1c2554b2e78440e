/*
 * Checks that a 64-bit value is appended as eight bytes, highest first, after the text already in
 * the string.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/core/utils/big_endian.h"

namespace {

TEST(BigEndian, AppendsEightBytesMostSignificantFirstBehindWhatIsThere) {
  struct Case {
    uint64_t value;
    std::string expected;
  };
  const Case cases[] = {
      {1, std::string("\0\0\0\0\0\0\0\x01", 8)},
      {0, std::string(8, '\0')},
      {0x0102030405060708ULL, "\x01\x02\x03\x04\x05\x06\x07\x08"},
      {UINT64_MAX, std::string(8, '\xFF')},
  };
  for (const Case& c : cases) {
    std::string bytes;
    Zyl::Utils::AppendBigEndian64(bytes, c.value);
    EXPECT_EQ(bytes, c.expected) << c.value;
  }
  std::string withText = "ab";
  Zyl::Utils::AppendBigEndian64(withText, 1);
  // The length 10 is explicit because a plain C string would end at the first zero byte.
  EXPECT_EQ(withText, std::string("ab\0\0\0\0\0\0\0\x01", 10));
}

}  // namespace

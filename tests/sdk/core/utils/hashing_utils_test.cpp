/*
 * Checks Base64, hex, string hash and digest helpers against known vectors, along with their
 * lenient handling of malformed input. Buffer and Str convert between strings and byte buffers by
 * explicit length, so bytes of value 0 survive the comparison.
 */
#include "sdk/core/utils/hashing_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <sstream>
#include <string>

#include "sdk/core/utils/base64/base64.h"

namespace {

using Zyl::Utils::ByteBuffer;
using Zyl::Utils::HashingUtils;

ByteBuffer Buffer(const std::string& bytes) {
  return ByteBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Str(const ByteBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.GetUnderlyingData()), buffer.GetLength());
}

TEST(Base64, Rfc4648VectorsBothWays) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\x00\xfe", 3), "/wD+"},
  };
  const Zyl::Utils::Base64::Base64 codec;
  // The last pair reaches both non-alphanumeric symbols: FF 00 FE splits into the 6-bit values 63,
  // 48, 3 and 62, which are "/", "w", "D" and "+".
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(HashingUtils::Base64Encode(Buffer(plain)), text);
    EXPECT_EQ(Str(codec.Decode(text)), plain);
  }
}

TEST(Base64, LaxDecoding) {
  const Zyl::Utils::Base64::Base64 codec;
  // The length is computed from whole groups of four characters, so a lone character yields
  // nothing.
  EXPECT_EQ(codec.Decode("Z").GetLength(), 0u);
  // An unknown character counts as 0: "?A==" gives one zero byte.
  EXPECT_EQ(Str(codec.Decode("?A==")), std::string(1, '\0'));
  // A trailing partial group writes nothing past the computed length.
  EXPECT_EQ(codec.Decode("Zm9vY").GetLength(), 3u);
  EXPECT_EQ(Str(codec.Decode("Zm9vY")), "foo");
}

TEST(Hex, EncodeAndDecodeEdgeCases) {
  EXPECT_EQ(HashingUtils::HexEncode(Buffer(std::string("\x00\xff", 2))), "00ff");
  // The prefix is optional and may be in either case. An odd number of digits gives an empty
  // result, not a partial one, and characters beyond F are not rejected but go on counting from
  // 10, so z is 35.
  const std::pair<std::string, std::string> cases[] = {
      {"0xAbCd01", "\xab\xcd\x01"},
      {"abcd01", "\xab\xcd\x01"},
      {"0X", ""},
      {"abc", ""},
      {"0x1", ""},
      {"a", ""},
      {"zz", "\x53"},  // 35 * 16 + 35 = 595, modulo 256
  };
  for (const auto& [text, bytes] : cases) {
    EXPECT_EQ(Str(HashingUtils::HexDecode(text)), bytes) << text;
  }
}

TEST(HashString, MultiplierOf31OverSignedBytes) {
  EXPECT_EQ(HashingUtils::HashString(nullptr), 0);
  EXPECT_EQ(HashingUtils::HashString(""), 0);
  EXPECT_EQ(HashingUtils::HashString("A"), 65);
  // 65 * 31 + 66 = 2081.
  EXPECT_EQ(HashingUtils::HashString("AB"), 2081);
  // The byte counts as signed: 0xE9 is 233 - 256 = -23.
  EXPECT_EQ(HashingUtils::HashString("\xe9"), -23);
  // Wraps modulo 2^32 like a 32-bit integer.
  EXPECT_EQ(HashingUtils::HashString("polygenelubricants"), INT32_MIN);
}

TEST(OneCallDigests, StreamsFromTheirStart) {
  std::istringstream stream("123456789");
  // The digests below cover all nine digits although the stream stands at the fifth. Each call has
  // to rewind by itself, and the last check shows that the position is put back afterwards.
  stream.seekg(4);
  EXPECT_EQ(HashingUtils::HexEncode(HashingUtils::CalculateCRC32(stream)), "cbf43926");
  EXPECT_EQ(HashingUtils::HexEncode(HashingUtils::CalculateCRC32C(stream)), "e3069283");
  EXPECT_EQ(HashingUtils::HexEncode(HashingUtils::CalculateSHA1(std::string("abc"))),
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(HashingUtils::HexEncode(HashingUtils::CalculateMD5(stream)),
            "25f9e794323b453885f5181f1b624d0b");
  EXPECT_EQ(stream.tellg(), std::streampos(4));
}

}  // namespace

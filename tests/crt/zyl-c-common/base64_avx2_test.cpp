/*
 * Checks the AVX2 Base64 routines against the scalar coder and pins down which texts the decoder
 * refuses. The fixture turns the raw pointer calls into string and vector helpers and skips its
 * tests on a CPU without AVX2. The last two tests stand outside the fixture, so they run on such a
 * CPU too: one passes the CPU flag in as data, the other goes through the public cursor and buffer
 * functions.
 */
#include <zyl/common/base64_avx2.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/cpuid.h>
#include <zyl/common/encoding.h>
#include <zyl/common/error.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

class Base64Avx2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the vector routines are not
    // called on a CPU without the instructions.
    if (!zyl_cpu_has_feature(ZYL_CPU_AVX2)) GTEST_SKIP() << "no AVX2 on this machine";
  }

  static std::string Encode(const std::vector<uint8_t>& input) {
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8,
    // and 0 bytes give 0. The encoder is not told this size, so it has to be right here.
    std::string text((input.size() + 2) / 3 * 4, '\0');
    zyl_base64_encode_avx2(input.data(), reinterpret_cast<uint8_t*>(text.data()), input.size());
    return text;
  }

  // Decodes through the vector routine: -1 or the bytes.
  static ptrdiff_t Decode(const std::string& text, std::vector<uint8_t>* out) {
    // The size is an upper bound plus one, so even an empty text gets a real output pointer. The
    // 0xAA filler keeps an unwritten byte from passing as a decoded zero.
    out->assign(text.size() / 4 * 3 + 1, 0xAA);
    const ptrdiff_t n = zyl_base64_decode_avx2(reinterpret_cast<const uint8_t*>(text.data()),
                                               out->data(), text.size());
    // On -1 the vector keeps its size and filler, so its content means something only after a
    // result of zero or more.
    if (n >= 0) out->resize(static_cast<size_t>(n));
    return n;
  }
};

std::string ScalarEncode(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> storage((input.size() + 2) / 3 * 4 + 1);
  zyl_byte_buf out = zyl_byte_buf_from_empty_array(storage.data(), storage.size());
  const zyl_byte_cursor in = zyl_byte_cursor_from_array(input.data(), input.size());
  EXPECT_EQ(zyl_base64_encode(&in, &out), 0);
  // Cutting at out.len keeps the spare storage byte out of the comparison.
  return std::string(reinterpret_cast<char*>(storage.data()), out.len);
}

TEST_F(Base64Avx2Test, RandomInputsEncodeAndDecodeLikeTheScalarPath) {
  std::mt19937 random(20261215);
  // These lengths cover all three remainders modulo 3, hence every padding form, and inputs both
  // shorter and longer than a 32-byte vector.
  for (size_t length = 0; length <= 200; ++length) {
    std::vector<uint8_t> input(length);
    for (auto& byte : input) byte = static_cast<uint8_t>(random());
    const std::string text = Encode(input);
    ASSERT_EQ(text, ScalarEncode(input)) << "length " << length;
    std::vector<uint8_t> decoded;
    ASSERT_EQ(Decode(text, &decoded), static_cast<ptrdiff_t>(length));
    ASSERT_EQ(decoded, input) << "length " << length;
  }
}

TEST_F(Base64Avx2Test, DecoderRefusesWhatIsNotCanonical) {
  struct Case {
    const char* text;
    ptrdiff_t expected;
  };
  // In "TR==" the R is 17, binary 010001, and its low four bits fall outside the single decoded
  // byte. They must be zero, as in "TQ==", so the text is refused.
  const Case cases[] = {
      {"", 0},      {"TWFu", 3},  {"TWE=", 2},  {"TQ==", 1},     {"TWF", -1},  {"TR==", -1},
      {"TW=A", -1}, {"====", -1}, {"TQ=a", -1}, {"TW\x80u", -1}, {"T Fu", -1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(Decode(c.text, &out), c.expected) << c.text;
  }
  // A bad character or a padding character in a vector block, not only in the tail.
  std::string long_text(40, 'Q');
  std::vector<uint8_t> out;
  // Forty characters without padding decode to 40 / 4 * 3 = 30 bytes.
  EXPECT_EQ(Decode(long_text, &out), 30);
  for (const char bad : {'=', '-', '\0', '\x7f'}) {
    std::string text = long_text;
    text[5] = bad;
    EXPECT_EQ(Decode(text, &out), -1) << static_cast<int>(bad);
  }
}

TEST(Base64SwitchTest, TheVariableOnlyTurnsTheVectorPathOff) {
  struct Case {
    const char* env;
    bool cpu;
    bool expected;
  };
  // Just "0" switches the path off. Unset, "1" and "abc" leave the decision to the CPU, and "1"
  // cannot switch it on where the CPU lacks AVX2.
  const Case cases[] = {
      {nullptr, true, true},   {"0", true, false},  {"1", true, true},   {"abc", true, false},
      {nullptr, false, false}, {"1", false, false}, {"0", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zyl_base64_avx2_choice(c.env, c.cpu), c.expected)
        << (c.env ? c.env : "unset") << " cpu " << c.cpu;
  }
}

TEST(Base64SwitchTest, PublicCodersGiveTheSameResultsWhicheverPathRuns) {
  // Whatever path this process chose, the public coders keep the scalar coder's answers.
  std::vector<uint8_t> input(48);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 37);
  const std::string text = ScalarEncode(input);
  EXPECT_EQ(text.size(), 64u);
  // 64 characters without padding need exactly 48 bytes, so decoding has to manage with no spare
  // room.
  std::vector<uint8_t> storage(48);
  zyl_byte_buf out = zyl_byte_buf_from_empty_array(storage.data(), storage.size());
  const zyl_byte_cursor cursor = zyl_byte_cursor_from_array(text.data(), text.size());
  ASSERT_EQ(zyl_base64_decode(&cursor, &out), 0);
  EXPECT_EQ(storage, input);
  const zyl_byte_cursor bad = zyl_byte_cursor_from_c_str("TR==");
  EXPECT_EQ(zyl_base64_decode(&bad, &out), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_BASE64_STR);
}

}  // namespace

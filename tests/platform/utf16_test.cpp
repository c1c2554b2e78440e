/*
 * Checks the conversions between UTF-8 and UTF-16. Well-formed texts run through one parameterized
 * test in both directions, since nothing may be lost in them. Ill-formed input has separate
 * one-way tests, because it turns into U+FFFD and cannot be converted back.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

namespace quarlo::platform {
namespace {

// The name also ends the generated test's name, so it must be unique and made of letters, digits
// and underscores.
struct RoundTrip {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundTrip. Without it a failure would print the bytes of the struct.
void PrintTo(const RoundTrip& trip, std::ostream* out) { *out << trip.name; }

class Utf16RoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(Utf16RoundTripTest, ConvertsBothWays) {
  EXPECT_EQ(Utf8ToUtf16(GetParam().utf8), GetParam().utf16);
  EXPECT_EQ(Utf16ToUtf8(GetParam().utf16), GetParam().utf8);
}

// For U+1F600, subtracting 0x10000 leaves 0xF600; its top ten bits, 0x3D, give D83D and its low
// ten, 0x200, give DE00. The embedded NUL needs explicit lengths, as a bare literal would end at
// it.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf16RoundTripTest,
    ::testing::Values(RoundTrip{"empty", "", u""}, RoundTrip{"ascii", "SELECT 1", u"SELECT 1"},
                      RoundTrip{"two_byte", "caf\xC3\xA9", u"caf\u00E9"},
                      RoundTrip{"three_byte", "\xE2\x82\xAC", u"\u20AC"},
                      RoundTrip{"last_bmp", "\xEF\xBF\xBF", u"\uFFFF"},
                      // U+1F600 and U+10FFFF need surrogate pairs.
                      RoundTrip{"emoji", "a\xF0\x9F\x98\x80z", u"a\xD83D\xDE00z"},
                      RoundTrip{"max_code_point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
                      RoundTrip{"embedded_nul", std::string("a\0b", 3),
                                std::u16string(u"a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// One U+FFFD stands for the longest start of a valid sequence, or else for a single byte. E2 82
// could have become a character, so the two bytes give one mark. After F4 just 80 to 8F may
// follow, so F4 90 80 80 gives four.
TEST(Utf16Test, IllFormedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string input;
    std::u16string expected;
  } cases[] = {
      {"\x80", u"\uFFFD"},                                // stray continuation byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"a\xE2\x82", u"a\uFFFD"},                          // truncated at the end
      {"\xE2\x82z", u"\uFFFDz"},                          // truncated before an ASCII byte
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.input), c.expected) << c.input;
}

TEST(Utf16Test, LoneSurrogatesBecomeReplacementCharacters) {
  // EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(Utf16ToUtf8(u"\xD83D"), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(u"\xDE00x"), "\xEF\xBF\xBDx");
  // The first D83D is followed by another high surrogate and is replaced alone. The second must
  // not be swallowed with it, since it still pairs with DE00 to make U+1F600.
  EXPECT_EQ(Utf16ToUtf8(u"\xD83D\xD83D\xDE00"), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace quarlo::platform

/*
 * Checks the string helpers for URL coding, splitting, trimming, case, number parsing, replacing
 * and conversion between UTF-8 and UTF-16. The functions are static and keep no state between the
 * calls shown, so the tests are mostly tables of input and expected output, with the weight on
 * empty, null, malformed and out-of-range input.
 */
#include "sdk/core/utils/string_utils.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Zyl::Utils {
namespace {

using Pieces = std::vector<std::string>;

TEST(StringUtilsTest, UrlEncodingAndDecoding) {
  EXPECT_EQ(StringUtils::URLEncode("a b/c~"), "a%20b%2Fc~");
  // Encoding works byte by byte with upper-case hex digits, so the lone byte E9 becomes %E9
  // although it is not valid UTF-8.
  EXPECT_EQ(StringUtils::URLEncode("Az09-._~+\xE9"), "Az09-._~%2B%E9");
  // A malformed escape is kept as it stands. In "%%41" the inner "%41" is not decoded to A either,
  // so a failed escape does not restart the search at its second character.
  const std::pair<const char*, const char*> decoded[] = {
      {"a+b%2fc", "a b/c"}, {"100%", "100%"}, {"%zz", "%zz"},  {"%4", "%4"},
      {"%4g1", "%4g1"},     {"%41%42", "AB"}, {"%e9", "\xE9"}, {"%%41", "%%41"},
  };
  for (const auto& [in, out] : decoded) EXPECT_EQ(StringUtils::URLDecode(in), out) << in;
}

TEST(StringUtilsTest, Splitting) {
  EXPECT_EQ(StringUtils::Split(",a,,b,", ','), (Pieces{"a", "b"}));
  EXPECT_EQ(StringUtils::Split("", ','), Pieces{});
  EXPECT_EQ(StringUtils::Split(",,,", ','), Pieces{});
  struct Case {
    const char* text;
    uint64_t max;
    Pieces expected;
  };
  // The limit counts pieces, and 0 means no limit. The last piece takes the rest with its
  // separators: "a,,b,c" with 2 gives "a" and "b,c". Separators before a piece are skipped first,
  // so "a,,,' with 2 has nothing left for a second one.
  const Case cases[] = {
      {"a,,b,c", 2, {"a", "b,c"}}, {",,a,b", 1, {"a,b"}}, {"a,b,c", 0, {"a", "b", "c"}},
      {"a,b,,", 2, {"a", "b,,"}},  {"a,,,", 2, {"a"}},    {"a,b", 5, {"a", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringUtils::Split(c.text, ',', c.max), c.expected) << c.text << " " << c.max;
  }
  // Only line feeds split, so a carriage return stays at the end of its line.
  EXPECT_EQ(StringUtils::SplitLines("one\r\n\n\ntwo\n"), (Pieces{"one\r", "two"}));
}

TEST(StringUtilsTest, TrimCaseAndComparison) {
  EXPECT_EQ(StringUtils::Trim(" \t\r\n\v\f"), "");
  EXPECT_EQ(StringUtils::Trim("  a b \n"), "a b");
  EXPECT_EQ(StringUtils::Trim("\xA0x\xA0"), "\xA0x\xA0");  // bytes above 127 are not blanks
  EXPECT_EQ(StringUtils::ToLower("AbC\xC9"), "abc\xC9");
  EXPECT_TRUE(StringUtils::CaselessCompare("ABC", "abc"));
  EXPECT_FALSE(StringUtils::CaselessCompare("abc", "abcd"));
}

TEST(StringUtilsTest, NumberAndBoolConversions) {
  // Just "1" and "true" in any case count as true. Blanks are not trimmed and numbers are not
  // parsed, so " true" and "01" are false.
  const std::pair<const char*, bool> bools[] = {
      {"true", true}, {"TRUE", true}, {"True", true}, {"1", true},  {" true", false},
      {"yes", false}, {"01", false},  {"", false},    {"0", false},
  };
  for (const auto& [text, expected] : bools) EXPECT_EQ(StringUtils::ConvertToBool(text), expected);
  EXPECT_FALSE(StringUtils::ConvertToBool(nullptr));

  EXPECT_EQ(StringUtils::ConvertToInt32("42abc"), 42);
  EXPECT_EQ(StringUtils::ConvertToInt32(nullptr), 0);
  EXPECT_EQ(StringUtils::ConvertToInt32(" \t-17"), -17);
  EXPECT_EQ(StringUtils::ConvertToInt32("+8"), 8);
  EXPECT_EQ(StringUtils::ConvertToInt32("x1"), 0);
  // long is 64-bit here: a value past the 32-bit range must not wrap.
  EXPECT_EQ(StringUtils::ConvertToInt32("4294967296"), INT32_MAX);
  EXPECT_EQ(StringUtils::ConvertToInt32("-2147483648"), INT32_MIN);
  EXPECT_EQ(StringUtils::ConvertToInt32("-2147483649"), INT32_MIN);
  EXPECT_EQ(StringUtils::ConvertToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StringUtils::ConvertToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StringUtils::ConvertToInt64("99999999999999999999"), INT64_MAX);
}

TEST(StringUtilsTest, ReplaceNeverSearchesItsOwnOutput) {
  std::string text = "aaa";
  // Each a becomes two, giving six. A search that looked at its own output would find a new a
  // every time and never end.
  StringUtils::Replace(text, "a", "aa");
  EXPECT_EQ(text, "aaaaaa");
  text = "x--y--";
  StringUtils::Replace(text, "--", "-");
  EXPECT_EQ(text, "x-y-");
  StringUtils::Replace(text, nullptr, "z");
  StringUtils::Replace(text, "", "z");
  StringUtils::Replace(text, "-", nullptr);
  EXPECT_EQ(text, "x-y-");
}

TEST(StringUtilsTest, WideConversions) {
  // Seven UTF-8 bytes become four UTF-16 units: one for h, one for U+00E9 and a surrogate pair for
  // U+1F600.
  EXPECT_EQ(StringUtils::ToWString("h\xC3\xA9\xF0\x9F\x98\x80"), u"h\u00E9\U0001F600");
  EXPECT_EQ(StringUtils::FromWString(u"h\u00E9\U0001F600"), "h\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(StringUtils::ToWString(""), u"");
  EXPECT_EQ(StringUtils::FromWString(nullptr), "");
}

}  // namespace
}  // namespace Zyl::Utils

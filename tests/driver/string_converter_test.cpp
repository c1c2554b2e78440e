/*
 * Tests the conversion between ODBC text arguments and UTF-8 strings in both directions. Input is
 * a narrow or wide pointer with a length that becomes a std::string; output is a std::string
 * copied into a caller's buffer, cut to fit, terminated, and reported with its full length.
 * Malformed text raises std::range_error, or an SqlException naming the argument when it comes
 * through CatalogArgumentToString. OutputStringBuffer reports a cut by throwing once the buffer is
 * filled.
 */
#include "driver/string_converter.h"

#include "driver/sql_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

const SQLCHAR* Narrow(const char* text) { return reinterpret_cast<const SQLCHAR*>(text); }
// The pointer leads into the given string, which must outlive its use.
const SQLWCHAR* Units(const std::u16string& text) {
  return reinterpret_cast<const SQLWCHAR*>(text.c_str());
}

TEST(StringConverterTest, TextArgumentsFollowTheirLength) {
  EXPECT_EQ(SqlCharToString(nullptr, 5), "");
  EXPECT_EQ(SqlCharToString(Narrow("abc"), 0), "");
  // SQL_NTS is -3; other negative lengths give empty text instead of a search for the terminator.
  EXPECT_EQ(SqlCharToString(Narrow("abc"), -1), "");
  EXPECT_EQ(SqlCharToString(Narrow("abc"), SQL_NTS), "abc");
  // A stated length reads past an embedded NUL. The expected string needs its length as well, or
  // it would end at "ab".
  EXPECT_EQ(SqlCharToString(Narrow("ab\0cd"), 5), std::string("ab\0cd", 5));
  // Four characters but five UTF-16 units, as the last one takes a surrogate pair. Lengths count
  // units, hence the 5 below.
  const std::u16string wide = u"a\u00e9\u20ac\U0001F600";
  EXPECT_EQ(SqlWCharToString(Units(wide), 5), "a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(SqlWCharToString(Units(wide), SQL_NTS), "a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(SqlWCharToString(Units(wide), 0), "");
  EXPECT_EQ(SqlWCharToString(Units(wide), -5), "");
  EXPECT_EQ(SqlWCharToString(nullptr, 3), "");
  // A null catalog argument becomes the pattern that matches everything, while an empty one, as in
  // the last check, stays empty.
  EXPECT_EQ(CatalogArgumentToString(static_cast<const SQLCHAR*>(nullptr), 4, "TableName"), "%");
  EXPECT_EQ(CatalogArgumentToString(static_cast<const SQLWCHAR*>(nullptr), SQL_NTS, "TableName"),
            "%");
  EXPECT_EQ(CatalogArgumentToString(Narrow("t"), 0, "TableName"), "");
}

TEST(StringConverterTest, MalformedTextIsABadConversionNeverASilentLoss) {
  const std::u16string lone_high = u"a\xD800";
  // Split in two literals because the hex escape would otherwise take in the "b" as a further
  // digit.
  const std::u16string lone_low =
      u"\xDC00"
      u"b";
  // The text itself is valid; the length of 1 passed below cuts its pair in half.
  const std::u16string cut_pair = u"\U0001F600";
  for (const auto& [text, length] : std::vector<std::pair<std::u16string, int64_t>>{
           {lone_high, 2}, {lone_low, 2}, {cut_pair, 1}}) {
    EXPECT_THROW(SqlWCharToString(Units(text), length), std::range_error);
    // An API argument says which one it is.
    try {
      CatalogArgumentToString(Units(text), static_cast<SQLSMALLINT>(length), "SchemaName");
      ADD_FAILURE() << "accepted malformed UTF-16";
    } catch (const SqlException& error) {
      EXPECT_EQ(error.GetSqlState(), "HY000");
      EXPECT_STREQ(error.what(),
                   "The argument SchemaName is not valid UTF-16: it holds half of a surrogate "
                   "pair.");
    }
  }
  // In order: a continuation byte alone, a sequence cut after its first byte, an overlong form, an
  // encoded surrogate, a code point above U+10FFFF, a three-byte sequence cut short, and one
  // broken in the middle.
  for (const std::string bad :
       {"\x80", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xE2(\xAC"}) {
    SQLWCHAR buffer[8];
    // A value no conversion would report, so that any write to it shows.
    SQLSMALLINT length = -7;
    try {
      CopyStringToWideBuffer(bad, buffer, SQLSMALLINT{8}, &length, 1);
      ADD_FAILURE() << "accepted malformed UTF-8";
    } catch (const std::range_error& error) {
      EXPECT_STREQ(error.what(),
                   "The service's text is not valid UTF-8, so it has no wide-character (SQLWCHAR) "
                   "form.");
    }
    EXPECT_EQ(length, -7);  // nothing written
  }
}

TEST(StringConverterTest, NarrowOutputCutsTerminatesAndReportsTheFullLength) {
  // One place goes to the terminator: 5 leaves room for "hell" and 1 for nothing. A null buffer
  // with length 0 still counts as truncated, but with -1 it does not.
  const struct {
    bool null_buffer;
    SQLSMALLINT buffer_length;
    const char* written;  // null: the buffer is left untouched
    bool truncated;
  } cases[] = {
      {false, 6, "hello", false}, {false, 5, "hell", true}, {false, 1, "", true},
      {false, 0, nullptr, true},  {true, 0, nullptr, true}, {true, -1, nullptr, false},
  };
  for (const auto& c : cases) {
    SQLCHAR buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    SQLSMALLINT length = 0;
    EXPECT_EQ(
        CopyStringToBuffer("hello", c.null_buffer ? nullptr : buffer, c.buffer_length, &length),
        c.truncated)
        << c.buffer_length;
    EXPECT_EQ(length, 5);
    if (c.written != nullptr) {
      EXPECT_STREQ(reinterpret_cast<char*>(buffer), c.written);
    } else {
      EXPECT_EQ(buffer[0], '#');
    }
  }
  SQLCHAR buffer[4] = {'#'};
  SQLINTEGER length = 0;
  // A negative length is refused when there is a real buffer, before the buffer or the length is
  // touched.
  EXPECT_THROW(CopyStringToBuffer("x", buffer, SQLINTEGER{-1}, &length), SqlException);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(length, 0);
  SQLLEN state_length = 0;
  SQLCHAR state[6];
  // Six places hold the five characters of an SQLSTATE and the terminator, so nothing is cut.
  EXPECT_FALSE(CopyStringToBuffer("HY000", state, SQLULEN{6}, &state_length));
  EXPECT_STREQ(reinterpret_cast<char*>(state), "HY000");
}

TEST(StringConverterTest, WideOutputCountsCharactersOrBytes) {
  // Unit 0 counts bytes and 1 counts characters, for the buffer length and the reported length
  // alike. 11 bytes hold five whole two-byte units, one of them the terminator, so "hell" fits and
  // 10 bytes are reported.
  const struct {
    SQLSMALLINT buffer_length;
    int32_t unit;
    const char16_t* written;
    SQLSMALLINT reported;
    bool truncated;
  } cases[] = {
      {11, 0, u"hell", 10, true}, {12, 0, u"hello", 10, false}, {6, 1, u"hello", 5, false},
      {5, 1, u"hell", 5, true},   {0, 1, nullptr, 5, true},
  };
  for (const auto& c : cases) {
    SQLWCHAR buffer[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    SQLSMALLINT length = 0;
    EXPECT_EQ(CopyStringToWideBuffer("hello", buffer, c.buffer_length, &length, c.unit),
              c.truncated);
    EXPECT_EQ(length, c.reported);
    if (c.written != nullptr) {
      EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), c.written);
    } else {
      EXPECT_EQ(buffer[0], u'#');
    }
  }
  // A pair that does not fit whole is dropped, never halved.
  SQLWCHAR buffer[4];
  SQLINTEGER length = 0;
  // The text needs three units and a terminator. With room for three in all, one half of the pair
  // would still fit after the "a", but it is left out; the reported length stays 3.
  EXPECT_TRUE(CopyStringToWideBuffer("a\U0001F600", buffer, SQLINTEGER{3}, &length, 1));
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"a");
  EXPECT_FALSE(CopyStringToWideBuffer("a\U0001F600", buffer, SQLINTEGER{4}, &length, 1));
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"a\U0001F600");
}

TEST(StringConverterTest, FullLengthsSaturateInsteadOfWrapping) {
  const std::string long_text(40000, 'x');
  SQLSMALLINT length = 0;
  EXPECT_TRUE(CopyStringToBuffer(long_text, nullptr, SQLSMALLINT{0}, &length));
  // The largest SQLSMALLINT; wrapped, 40000 would come out as -25536.
  EXPECT_EQ(length, 32767);
}

TEST(StringConverterTest, OutputStringBufferTurnsTruncationInto01004) {
  SQLCHAR narrow[5];
  SQLSMALLINT length = 0;
  OutputStringBuffer<SQLSMALLINT> exact{narrow, 5, &length, 0, false};
  try {
    exact("hello");
    FAIL();
  } catch (const SqlException& error) {
    EXPECT_EQ(error.GetSqlState(), "01004");
    // SQL_SUCCESS_WITH_INFO: the cut is a warning, so the buffer and the length are already filled
    // when the exception arrives, as the checks below show.
    EXPECT_EQ(error.GetReturnCode(), 1);
    EXPECT_STREQ(error.what(), "String data, right-truncated");
  }
  EXPECT_STREQ(reinterpret_cast<char*>(narrow), "hell");
  EXPECT_EQ(length, 5);
  SQLWCHAR wide[8];
  SQLINTEGER wide_length = 0;
  // 16 bytes are eight units, enough for "hello" and its terminator; the length comes back in
  // bytes too, 10 for five characters.
  OutputStringBuffer<SQLINTEGER> fits{wide, 16, &wide_length, 0, true};
  EXPECT_EQ(fits("hello"), SQL_SUCCESS);
  EXPECT_EQ(wide_length, 10);
  OutputStringBuffer<SQLINTEGER> negative{wide, -2, &wide_length, 0, true};
  try {
    negative("x");
    FAIL();
  } catch (const SqlException& error) {
    EXPECT_EQ(error.GetSqlState(), "HY090");
    EXPECT_STREQ(error.what(), "Invalid string or buffer length");
    // SQL_ERROR, unlike the truncation above.
    EXPECT_EQ(error.GetReturnCode(), -1);
  }
}

}  // namespace

/*
 * Covers the step before conversion: CopyFromBuffer takes a parameter out of the application's
 * buffer into a DataColumn. The column is first built for its C type, then filled by one copy or,
 * with appendToValue set, by several. The tests check how the indicator gives the length, how wide
 * text becomes UTF-8 even when a piece ends inside a surrogate pair, and what fixed-size types and
 * default parameters leave in the column.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "conversion_test_support.h"
#include "driver/conversion/column.h"
#include "driver/conversion/parameter_conversion.h"

namespace {

ConversionContext ParameterContext(std::int16_t cType, const void* buffer,
                                   std::int64_t* indicator) {
  ConversionContext context;
  context.sourceType = cType;
  // The context's pointer is not const, although the tests pass literals and constants; the copy
  // may therefore only read from it.
  context.buffer = const_cast<void*>(buffer);
  context.lengthIndicator = indicator;
  return context;
}

// Copies into a new column, so no earlier value can show through. Reading the result as a string
// also checks its type, since std::get throws for another alternative.
std::string CopiedText(std::int16_t cType, const void* buffer, std::int64_t* indicator) {
  DataColumn column;
  BuildDataColumn(column, cType, true);
  column.CopyFromBuffer(ParameterContext(cType, buffer, indicator));
  EXPECT_TRUE(column.hasValue);
  return std::get<std::string>(column.value);
}

TEST(ParameterCopyTest, CharacterLengths) {
  const char buffer[] = "abcdef";
  std::int64_t three = 3;
  std::int64_t nts = SQL_NTS;
  EXPECT_EQ(CopiedText(SQL_C_CHAR, buffer, &three), "abc");
  EXPECT_EQ(CopiedText(SQL_C_CHAR, buffer, &nts), "abcdef");
  // Without an indicator the text runs to its NUL, as with SQL_NTS.
  EXPECT_EQ(CopiedText(SQL_C_CHAR, buffer, nullptr), "abcdef");
  std::int64_t zero = 0;
  // A null buffer is accepted when the length is 0; with length 3 below it gives HY009.
  EXPECT_EQ(CopiedText(SQL_C_CHAR, nullptr, &zero), "");
  // A negative length that is no special code.
  std::int64_t bad = -7;
  EXPECT_EQ(SqlStateOf([&] { CopiedText(SQL_C_CHAR, buffer, &bad); }), "HY090");
  EXPECT_EQ(SqlStateOf([&] { CopiedText(SQL_C_CHAR, nullptr, &three); }), "HY009");
}

TEST(ParameterCopyTest, PiecesAreAppended) {
  DataColumn column;
  BuildDataColumn(column, SQL_C_CHAR, true);
  std::int64_t two = 2;
  std::int64_t nts = SQL_NTS;
  // The length of 2 stops the copy before the two X.
  ConversionContext first = ParameterContext(SQL_C_CHAR, "abXX", &two);
  column.CopyFromBuffer(first);
  ConversionContext second = ParameterContext(SQL_C_CHAR, "cd", &nts);
  second.appendToValue = true;
  column.CopyFromBuffer(second);
  EXPECT_EQ(std::get<std::string>(column.value), "abcd");

  DataColumn bytes;
  BuildDataColumn(bytes, SQL_C_BINARY, true);
  std::int64_t three = 3;
  column.CopyFromBuffer(first);  // replaces without appendToValue
  EXPECT_EQ(std::get<std::string>(column.value), "ab");
  ConversionContext piece = ParameterContext(SQL_C_BINARY, "\x01\x00\x02", &three);
  bytes.CopyFromBuffer(piece);
  piece.appendToValue = true;
  // The NUL inside the piece is data, so both copies arrive whole, six bytes in all.
  bytes.CopyFromBuffer(piece);
  EXPECT_EQ(std::get<ByteString>(bytes.value).bytes, std::string("\x01\x00\x02\x01\x00\x02", 6));
}

TEST(ParameterCopyTest, WideCharactersArriveAsUtf8) {
  // The last character takes two 16-bit units here and four bytes in UTF-8.
  const char16_t wide[] = u"h\u00e9llo\U0001F600";
  std::int64_t nts = SQL_NTS;
  EXPECT_EQ(CopiedText(SQL_C_WCHAR, wide, &nts), "h\xc3\xa9llo\xf0\x9f\x98\x80");
  std::int64_t octets = 4;  // an explicit length counts bytes: two units
  EXPECT_EQ(CopiedText(SQL_C_WCHAR, wide, &octets), "h\xc3\xa9");
  EXPECT_EQ(CopiedText(SQL_C_WCHAR, wide, nullptr), "h\xc3\xa9llo\xf0\x9f\x98\x80");

  // The application's buffer need not be aligned for 16-bit units.
  alignas(2) unsigned char unaligned[8] = {0, 'o', 0, 'k', 0, 0, 0, 0};
  // The array starts at an even address, so one byte further is surely odd. Read from there, the
  // bytes form the units 'o', 'k' and the terminator.
  EXPECT_EQ(CopiedText(SQL_C_WCHAR, unaligned + 1, &nts), "ok");

  // Three bytes are one and a half units, which cannot be a wide length.
  std::int64_t odd = 3;
  EXPECT_EQ(SqlStateOf([&] { CopiedText(SQL_C_WCHAR, wide, &odd); }), "HY090");
}

// A surrogate pair split between two pieces sent at execution time stays one character.
TEST(ParameterCopyTest, WidePiecesJoinASplitSurrogatePair) {
  DataColumn column;
  BuildDataColumn(column, SQL_C_WCHAR, true);
  // The pair for U+1F600 is cut in the middle: the high half ends this piece and the low half
  // begins the next.
  const char16_t first[] = {u'a', 0xD83D};
  const char16_t second[] = {0xDE00, u'b'};
  std::int64_t four = 4;
  ConversionContext piece = ParameterContext(SQL_C_WCHAR, first, &four);
  column.CopyFromBuffer(piece);
  EXPECT_EQ(std::get<std::string>(column.value), "a\xef\xbf\xbd");  // whole if nothing follows
  piece = ParameterContext(SQL_C_WCHAR, second, &four);
  piece.appendToValue = true;
  column.CopyFromBuffer(piece);
  EXPECT_EQ(std::get<std::string>(column.value),
            "a\xf0\x9f\x98\x80"
            "b");

  // A high half followed by anything but a low half is no character.
  piece = ParameterContext(SQL_C_WCHAR, first, &four);
  // Without appendToValue this starts over, again with an open high half at the end.
  column.CopyFromBuffer(piece);
  const char16_t other[] = {u'c'};
  std::int64_t two = 2;
  piece = ParameterContext(SQL_C_WCHAR, other, &two);
  piece.appendToValue = true;
  EXPECT_EQ(SqlStateOf([&] { column.CopyFromBuffer(piece); }), "22018");
}

// Half a pair is refused rather than sent as U+FFFD, which the application never wrote.
TEST(ParameterCopyTest, LoneSurrogatesAreRefused) {
  // None of these ends in a high half, so no later piece could complete them and the copy itself
  // must refuse. Two hold a valid pair next to a stray half, which shows that each unit is
  // checked.
  const std::u16string cases[] = {
      {0xDE00},
      {u'a', 0xDE00, u'b'},
      {u'a', 0xD83D, u'b'},
      {0xD83D, 0xD83D, 0xDE00},
      {0xD83D, 0xDE00, 0xDE00},
  };
  for (const std::u16string& units : cases) {
    std::int64_t octets = static_cast<std::int64_t>(units.size() * sizeof(char16_t));
    EXPECT_EQ(SqlStateOf([&] { CopiedText(SQL_C_WCHAR, units.data(), &octets); }), "22018")
        << units.size();
  }
  // A high half at the end may still be completed by a next piece: the conversion refuses it.
  const char16_t open[] = {u'a', 0xD83D};
  std::int64_t four = 4;
  DataColumn column;
  BuildDataColumn(column, SQL_C_WCHAR, true);
  ConversionContext context = ParameterContext(SQL_C_WCHAR, open, &four);
  // Must not throw, as the text may still go on.
  column.CopyFromBuffer(context);
  context.targetType = SQL_WVARCHAR;
  DataColumn target;
  BuildDataColumn(target, SQL_WVARCHAR, true);
  // By now no piece can follow, so the open half is an error here.
  EXPECT_EQ(SqlStateOf([&] { ConvertParameterValue(column, context, target); }), "22018");
}

TEST(ParameterCopyTest, FixedSizeValuesAndDefaultParameters) {
  DataColumn column;
  BuildDataColumn(column, SQL_C_SLONG, true);
  const std::int32_t value = -42;
  column.CopyFromBuffer(ParameterContext(SQL_C_SLONG, &value, nullptr));
  EXPECT_EQ(std::get<std::int32_t>(column.value), -42);

  BuildDataColumn(column, SQL_C_SLONG, true);
  // Cleared to show that a default parameter still marks the column as filled.
  column.hasValue = false;
  std::int64_t defaultParam = SQL_DEFAULT_PARAM;
  // The buffer holds -42, yet the column keeps its initial 0: the value is not read.
  column.CopyFromBuffer(ParameterContext(SQL_C_SLONG, &value, &defaultParam));
  EXPECT_TRUE(column.hasValue);
  EXPECT_EQ(std::get<std::int32_t>(column.value), 0);

  BuildDataColumn(column, SQL_C_TYPE_TIME, true);
  // Set beforehand so that a copy that touched the fraction would be noticed.
  std::get<TimeValue>(column.value).fraction = 77;
  const TIME_STRUCT time{1, 2, 3};
  column.CopyFromBuffer(ParameterContext(SQL_C_TYPE_TIME, &time, nullptr));
  const TimeValue& copied = std::get<TimeValue>(column.value);
  // Each field gets its own decimal places, 1 + 200 + 30000, so swapped fields would change the
  // sum.
  EXPECT_EQ(copied.hour + copied.minute * 100 + copied.second * 10000, 30201);
  EXPECT_EQ(copied.fraction, 77u);  // TIME_STRUCT has no fraction to copy

  BuildDataColumn(column, SQL_C_TYPE_TIMESTAMP, true);
  const TIMESTAMP_STRUCT timestamp{2024, 1, 5, 7, 8, 9, 123456789};
  column.CopyFromBuffer(ParameterContext(SQL_C_TYPE_TIMESTAMP, &timestamp, nullptr));
  // Compares the structure as a whole, nanoseconds included.
  EXPECT_EQ(std::memcmp(&std::get<TIMESTAMP_STRUCT>(column.value), &timestamp, sizeof timestamp),
            0);
}

}  // namespace

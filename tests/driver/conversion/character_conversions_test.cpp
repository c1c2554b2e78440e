/*
 * Reads single column values into narrow, wide and binary buffers and checks the octets, length
 * indicator, warning and SQLSTATE that come back. Reader owns a column, its conversion context and
 * the target buffer. Each Read hands GetData a freshly filled buffer but keeps the context's parts
 * offset, so successive calls on one Reader continue a value as repeated SQLGetData calls do; with
 * parts switched off, each call starts at the beginning. A permitted cut shows as result 1 with
 * state 01004, while a number or date whose text would lose more than fraction digits makes
 * GetData throw 22003.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "conversion_test_support.h"
#include "driver/conversion/column.h"
#include "driver/types/sql_type_table.h"
#include "platform/utf16.h"

namespace {

// One read of a cell into an application buffer, the way SQLGetData drives it.
struct Reader {
  DataColumn column;
  ConversionContext context;
  std::vector<unsigned char> buffer;
  // No test expects this number, so an indicator that was never written shows up.
  std::int64_t indicator = 12345;

  Reader(ColumnValue value, std::int16_t cType, bool parts = true) {
    column.value = std::move(value);
    column.hasValue = true;
    context.targetType = cType;
    context.partsEnabled = parts;
    context.precision = 38;
  }

  std::int16_t Read(std::int64_t length, bool withBuffer = true) {
    // Four spare octets follow the stated length and all start as 0xAA, so a write past the end or
    // a missing terminator can be seen. A negative length is clamped for the storage alone and
    // reaches GetData as given. The buffer pointer is set again on each call because assign may
    // move the storage. partsOffset is not reset, which lets the next call go on where this one
    // stopped.
    buffer.assign(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)) + 4, 0xAA);
    context.buffer = withBuffer ? buffer.data() : nullptr;
    context.bufferLength = length;
    context.lengthIndicator = &indicator;
    context.warningPending = false;
    context.allDataReturned = false;
    return column.GetData(context);
  }

  // Needs a terminator in the buffer: the 0xAA filling has none, so this is not for binary reads.
  std::string Text() const { return reinterpret_cast<const char*>(buffer.data()); }
  // count may go up to the last read's length plus the four spare octets.
  std::vector<unsigned char> Octets(std::size_t count) const {
    return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count)};
  }
};

TEST(CharacterConversionsTest, TextInPartsAndWhole) {
  Reader parts(std::string("abcdef"), SQL_C_CHAR);
  // Four octets hold three characters and the terminator. The indicator tells what remained before
  // the read: 6 here, then 3 for the second, which fits exactly and so returns 0.
  EXPECT_EQ(parts.Read(4), 1);
  EXPECT_EQ(parts.Text(), "abc");
  EXPECT_STREQ(parts.context.warningState, "01004");
  EXPECT_STREQ(parts.context.warningMessage, "Output string data right truncation.");
  EXPECT_EQ(parts.indicator, 6);  // the value is held whole: never SQL_NO_TOTAL
  EXPECT_EQ(parts.Read(4), 0);
  EXPECT_EQ(parts.Text(), "def");
  EXPECT_EQ(parts.indicator, 3);
  EXPECT_TRUE(parts.context.allDataReturned);

  Reader whole(std::string("abcdef"), SQL_C_CHAR);
  EXPECT_EQ(whole.Read(7), 0);
  EXPECT_EQ(whole.indicator, 6);
  Reader unbound(std::string("abcdef"), SQL_C_CHAR, false);
  EXPECT_EQ(unbound.Read(4), 1);
  EXPECT_EQ(unbound.indicator, 6);

  // A length query: nothing is delivered, so the next read starts at the beginning.
  Reader query(std::string("abcdef"), SQL_C_CHAR);
  EXPECT_EQ(query.Read(0, false), 1);
  EXPECT_EQ(query.indicator, 6);
  EXPECT_EQ(query.context.partsOffset, 0u);
  // A buffer of length 0 acts like no buffer: result 1 and the offset still 0, so the read after
  // it gets the whole text.
  EXPECT_EQ(query.Read(0), 1);
  EXPECT_EQ(query.context.partsOffset, 0u);
  EXPECT_EQ(query.Read(10), 0);
  EXPECT_EQ(query.Text(), "abcdef");

  Reader negative(std::string("abc"), SQL_C_CHAR);
  try {
    negative.Read(-1);
    FAIL();
  } catch (const SqlException& error) {
    EXPECT_EQ(error.GetSqlState(), "HY090");
    EXPECT_STREQ(error.what(), "Invalid string or buffer length");
  }
}

// Long values read in parts through both text types: text of one-, two-, three- and four-octet
// characters, and bytes as their hexadecimal digits. Every part holds the next characters, cut
// one short of the buffer (a pair may be cut between its halves), and tells what remained before
// it was cut, in octets of the target type.
TEST(CharacterConversionsTest, LongValuesInPartsTellWhatRemainsOnEveryPart) {
  std::string text;
  // The four characters take 1+2+3+4 = 10 octets in UTF-8 and 1+1+1+2 = 5 units in UTF-16, so both
  // forms come to 7000 octets.
  for (int i = 0; i < 700; ++i) text += "a\xc3\xa9\xe4\xb8\x96\xf0\x9f\x98\x80";  // aé世😀
  std::string bytes;
  std::string digits;
  for (int i = 0; i < 3001; ++i) {
    // 7 shares no factor with 256, so the bytes run through every value, zero included; 3001 of
    // them make 6002 digits.
    bytes.push_back(static_cast<char>(i * 7));
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", (i * 7) & 0xFF);
    digits += pair;
  }
  struct Case {
    ColumnValue value;
    std::string narrow;
  };
  for (const Case& value : {Case{text, text}, Case{ByteString{bytes}, digits}}) {
    const std::u16string units = quarlo::platform::Utf8ToUtf16(value.narrow);
    for (const std::int16_t cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
      const std::size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
      const std::string whole =
          unit == 2 ? std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2)
                    : value.narrow;
      for (const std::int64_t size : {6, 7, 255, 256, 4095, 4096, 4097}) {
        SCOPED_TRACE(std::string(value.value.index() == kTextValue ? "text, " : "bytes, ") +
                     (unit == 2 ? "wide, " : "narrow, ") + std::to_string(size));
        Reader reader(value.value, cType);
        // An odd size loses its last octet in wide reads: 7 gives 7 / 2 * 2 - 2 = 4 octets, two
        // units, before the terminator. For bytes, size 6 narrow leaves 5, which the next step
        // lowers to 4, two whole digit pairs. The sizes start at 6, so room never reaches 0 and
        // each part moves on.
        std::size_t room = static_cast<std::size_t>(size) / unit * unit - unit;
        // A byte's two digits are never parted (sql-to-c-binary.md).
        if (value.value.index() != kTextValue) room = room / (2 * unit) * (2 * unit);
        std::size_t done = 0;
        for (int part = 0; !reader.context.allDataReturned; ++part) {
          // Stops a read that never reports completion. The longest expected run is bytes read
          // wide at size 6 or 7: 12004 octets in parts of 4, or 3001 reads.
          ASSERT_LT(part, 10000);
          const std::size_t left = whole.size() - done;
          const std::int16_t rc = reader.Read(size);
          ASSERT_EQ(reader.indicator, static_cast<std::int64_t>(left));
          const std::size_t piece = std::min(left, room);
          // A rest that fills the room exactly is complete, so it returns 0 and needs no further
          // read.
          ASSERT_EQ(rc, left > room ? 1 : 0);
          ASSERT_EQ(std::string(reinterpret_cast<const char*>(reader.buffer.data()), piece + unit),
                    whole.substr(done, piece) + std::string(unit, '\0'));
          done += piece;
        }
        EXPECT_EQ(done, whole.size());
      }
    }
  }

  // A read from the start measures the value afresh, as a read of the next row's value does.
  Reader reused(text, SQL_C_WCHAR);
  EXPECT_EQ(reused.Read(256), 1);
  reused.column.value = std::string("xyz");
  reused.context.partsOffset = 0;
  EXPECT_EQ(reused.Read(256), 0);
  // Three units of two octets; a length kept from the old text would show here.
  EXPECT_EQ(reused.indicator, 6);
  EXPECT_EQ(reused.Octets(8), (std::vector<unsigned char>{'x', 0, 'y', 0, 'z', 0, 0, 0}));
}

TEST(CharacterConversionsTest, WideTextIsUtf16) {
  Reader accent(std::string("\xc3\xa9"), SQL_C_WCHAR, false);
  // U+00E9 is a single unit, low octet first. Four octets hold it and its terminator; two hold the
  // terminator alone, so the second read returns 1 with an empty string but still tells 2.
  EXPECT_EQ(accent.Read(4), 0);
  EXPECT_EQ(accent.Octets(4), (std::vector<unsigned char>{0xE9, 0, 0, 0}));
  EXPECT_EQ(accent.indicator, 2);
  EXPECT_EQ(accent.Read(2), 1);
  EXPECT_EQ(accent.Octets(2), (std::vector<unsigned char>{0, 0}));
  EXPECT_EQ(accent.indicator, 2);

  Reader emoji(std::string("\xf0\x9f\x98\x80"), SQL_C_WCHAR, false);
  EXPECT_EQ(emoji.Read(6), 0);
  // U+1F600 becomes the pair D83D DE00, each half with its low octet first.
  EXPECT_EQ(emoji.Octets(6), (std::vector<unsigned char>{0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
  EXPECT_EQ(emoji.indicator, 4);

  // Parts of three units split the pair: every cut part is two units and the terminator, as
  // applications that join the parts count on, and the parts join into the whole text.
  Reader split(std::string("a\xf0\x9f\x98\x80"
                           "bc"),
               SQL_C_WCHAR);
  EXPECT_EQ(split.Read(6), 1);
  EXPECT_EQ(split.Octets(6), (std::vector<unsigned char>{'a', 0, 0x3D, 0xD8, 0, 0}));
  EXPECT_EQ(split.Read(6), 1);
  EXPECT_EQ(split.Octets(6), (std::vector<unsigned char>{0x00, 0xDE, 'b', 0, 0, 0}));
  EXPECT_EQ(split.Read(6), 0);
  EXPECT_EQ(split.Octets(4), (std::vector<unsigned char>{'c', 0, 0, 0}));
  EXPECT_EQ(split.indicator, 2);

  // In turn: a continuation octet without a lead, a lead with nothing after it, an overlong form,
  // an encoded surrogate (U+D800) and a code point above U+10FFFF.
  for (const char* bad : {"\x80", "\xc3", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    Reader invalid(std::string(bad), SQL_C_WCHAR);
    try {
      invalid.Read(16);
      // Unlike FAIL, ADD_FAILURE does not leave the test, so the remaining samples still run.
      ADD_FAILURE() << "accepted bad UTF-8";
    } catch (const std::range_error& error) {
      EXPECT_STREQ(error.what(),
                   "The service's text is not valid UTF-8, so it has no wide-character (SQLWCHAR) "
                   "form.");
    }
  }
}

// Decimal text keeps its trailing zero, bytes become uppercase digit pairs, and an interval of 1
// year and 2 months reads 1-2. The buffer of 32 is ample for each, so nothing is cut.
TEST(CharacterConversionsTest, ValueTexts) {
  struct Case {
    ColumnValue value;
    std::int16_t sourceType;
    const char* text;
  };
  const Case cases[] = {
      {0.1, SQL_DOUBLE, "0.1"},
      {3.14f, SQL_REAL, "3.14"},
      {std::int32_t{-5}, SQL_INTEGER, "-5"},
      {BitValue{1}, SQL_BIT, "1"},
      {DecimalText{"-12.50"}, SQL_DECIMAL, "-12.50"},
      {ByteString{std::string("\x0a\x1b", 2)}, SQL_VARBINARY, "0A1B"},
      {SQL_INTERVAL_STRUCT{SQL_IS_YEAR_TO_MONTH, SQL_FALSE, {{1, 2}}}, SQL_VARCHAR, "1-2"},
  };
  for (const Case& c : cases) {
    Reader reader(c.value, SQL_C_CHAR);
    reader.context.sourceType = c.sourceType;
    EXPECT_EQ(reader.Read(32), 0) << c.text;
    EXPECT_EQ(reader.Text(), c.text);
    EXPECT_EQ(reader.indicator, static_cast<std::int64_t>(std::strlen(c.text)));
  }
}

// A floating value's text is the shortest that reads back as the same value, narrow and wide, and
// no longer than the display size of its type.
TEST(CharacterConversionsTest, FloatingTextsReadBackAsTheSameValue) {
  const struct {
    ColumnValue value;
    std::int16_t sqlType;
    const char* text;
  } cases[] = {
      {123456789.123456789, SQL_DOUBLE, "123456789.12345679"},
      {0.1 + 0.2, SQL_DOUBLE, "0.30000000000000004"},
      {DBL_MAX, SQL_DOUBLE, "1.7976931348623157e+308"},
      {-DBL_MIN, SQL_DOUBLE, "-2.2250738585072014e-308"},
      {1.0 / 3, SQL_FLOAT, "0.3333333333333333"},
      {3.14f, SQL_REAL, "3.14"},
      {-1.03145015e-16f, SQL_REAL, "-1.03145015e-16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto length = static_cast<std::int64_t>(std::strlen(c.text));
    Reader narrow(c.value, SQL_C_CHAR);
    EXPECT_EQ(narrow.Read(32), 0);
    EXPECT_EQ(narrow.Text(), c.text);
    EXPECT_EQ(narrow.indicator, length);
    // A float has to be read back with strtof: 3.14 parsed as a double differs from 3.14f widened
    // to one.
    if (const auto* d = std::get_if<double>(&c.value)) {
      EXPECT_EQ(std::strtod(narrow.Text().c_str(), nullptr), *d);
    } else {
      EXPECT_EQ(std::strtof(narrow.Text().c_str(), nullptr), std::get<float>(c.value));
    }
    Reader wide(c.value, SQL_C_WCHAR);
    EXPECT_EQ(wide.Read(64), 0);
    std::string units;
    // Keeps the low octet of each unit, which is enough because these texts are ASCII; the first
    // zero found is the terminator.
    for (std::size_t i = 0; wide.buffer[i] != 0; i += 2) units += static_cast<char>(wide.buffer[i]);
    EXPECT_EQ(units, c.text);
    EXPECT_EQ(wide.indicator, 2 * length);
    EXPECT_LE(length, sql_types::FindSqlType(c.sqlType)->displaySize.value);
  }

  // A buffer too short for the text: fraction digits may go (01004), nothing else (22003).
  Reader sum(0.1 + 0.2, SQL_C_CHAR);
  // The full text has 19 characters, so 19 octets hold 18 of them and the terminator, and one
  // fraction digit goes.
  EXPECT_EQ(sum.Read(19), 1);
  EXPECT_EQ(sum.Text(), "0.3000000000000000");
  EXPECT_STREQ(sum.context.warningState, "01004");
  EXPECT_EQ(sum.indicator, 19);
  Reader largest(DBL_MAX, SQL_C_CHAR);
  // This text has 23 characters and ends in its exponent. Room for 22 would turn e+308 into e+30,
  // so the read fails instead of cutting.
  EXPECT_EQ(SqlStateOf([&] { largest.Read(23); }), "22003");

  // NaN and the infinities keep their texts.
  const std::pair<double, const char*> special[] = {
      {HUGE_VAL, "inf"}, {-HUGE_VAL, "-inf"}, {std::nan(""), "nan"}};
  for (const auto& [value, text] : special) {
    Reader reader(value, SQL_C_CHAR);
    EXPECT_EQ(reader.Read(32), 0);
    EXPECT_EQ(reader.Text(), text);
  }
  Reader single(-HUGE_VALF, SQL_C_CHAR);
  EXPECT_EQ(single.Read(32), 0);
  EXPECT_EQ(single.Text(), "-inf");
}

// A value's text may lose only fraction digits; never its whole part. Each read here is a
// column's first.
TEST(CharacterConversionsTest, ValueTextsThatDoNotFit) {
  Reader integer(std::int32_t{-5}, SQL_C_CHAR, false);
  EXPECT_EQ(integer.Read(3), 0);
  EXPECT_EQ(integer.Text(), "-5");
  // With its terminator -5 needs three octets. Two would lose the digit, so the read throws before
  // it writes anything.
  EXPECT_EQ(SqlStateOf([&] { integer.Read(2); }), "22003");
  EXPECT_EQ(integer.buffer[0], 0xAA);    // untouched
  EXPECT_EQ(integer.Read(0, false), 1);  // a length query
  EXPECT_EQ(integer.indicator, 2);

  Reader decimal(DecimalText{"-12.50"}, SQL_C_CHAR, false);
  // Five octets hold four characters, so the cut falls after the point and costs only the 50.
  // Three octets would leave -1, a different whole part, and so throw below.
  EXPECT_EQ(decimal.Read(5), 1);
  EXPECT_EQ(decimal.Text(), "-12.");
  EXPECT_STREQ(decimal.context.warningState, "01004");
  EXPECT_EQ(decimal.indicator, 6);
  EXPECT_EQ(SqlStateOf([&] { decimal.Read(3); }), "22003");

  Reader exponent(1e20, SQL_C_WCHAR, false);
  // Eight octets hold three units and the terminator, too few for 1e20, which has no fraction to
  // give up.
  EXPECT_EQ(SqlStateOf([&] { exponent.Read(8); }), "22003");
  Reader date(DATE_STRUCT{2020, 1, 2}, SQL_C_CHAR, false);
  // The date takes ten characters (2020-01-02) and so eleven octets; none of its digits may be
  // dropped.
  EXPECT_EQ(SqlStateOf([&] { date.Read(10); }), "22003");
  EXPECT_EQ(date.Read(11), 0);
}

TEST(CharacterConversionsTest, BinaryTargetsGetExactlyTheBytes) {
  Reader integer(std::int32_t{-5}, SQL_C_BINARY);
  EXPECT_EQ(integer.Read(4), 0);
  // -5 in 32 bits, low octet first. The fifth octet still has the filling, so the write stopped
  // after four.
  EXPECT_EQ(integer.Octets(5), (std::vector<unsigned char>{0xFB, 0xFF, 0xFF, 0xFF, 0xAA}));
  EXPECT_EQ(integer.indicator, 4);
  EXPECT_EQ(SqlStateOf([&] { integer.Read(3); }), "22003");

  Reader decimal(DecimalText{"-12.50"}, SQL_C_BINARY);
  EXPECT_EQ(decimal.Read(20), 0);
  // The size of SQL_NUMERIC_STRUCT: one octet each for precision, scale and sign, then 16 for the
  // value.
  EXPECT_EQ(decimal.indicator, 19);
  SQL_NUMERIC_STRUCT numeric;
  std::memcpy(&numeric, decimal.buffer.data(), sizeof numeric);
  EXPECT_EQ(numeric.precision, 4);
  EXPECT_EQ(numeric.scale, 2);
  EXPECT_EQ(numeric.sign, 0);
  // The magnitude is the number without its point, low octet first: 1250 is 0x04E2, so val[0] is
  // 0xE2 and val[1] is 0x04. The minus is in the sign field, where 0 means negative.
  EXPECT_EQ(numeric.val[0] | numeric.val[1] << 8, 1250);

  Reader bytes(ByteString{"0123456789"}, SQL_C_BINARY);
  // Bytes get no terminator, so a part may fill the whole buffer: ten come as 4, 4 and 2.
  const std::pair<std::int16_t, std::string> reads[] = {{1, "0123"}, {1, "4567"}, {0, "89"}};
  for (const auto& [result, octets] : reads) {
    EXPECT_EQ(bytes.Read(4), result);
    EXPECT_EQ(std::string(bytes.buffer.begin(), bytes.buffer.begin() + octets.size()), octets);
    EXPECT_EQ(bytes.buffer[octets.size()], 0xAA);  // no terminator
  }
  EXPECT_TRUE(bytes.context.allDataReturned);
  EXPECT_EQ(bytes.indicator, 2);

  Reader unbound(ByteString{"0123456789"}, SQL_C_BINARY, false);
  EXPECT_EQ(unbound.Read(4), 1);
  EXPECT_STREQ(unbound.context.warningState, "01004");
  EXPECT_EQ(unbound.indicator, 10);
}

}  // namespace

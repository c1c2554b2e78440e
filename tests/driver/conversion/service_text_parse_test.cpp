/*
 * Checks how a cell turns the service's text into a typed value, and which SQLSTATE it raises when
 * it cannot. Parsed builds a cell for a type and then fills it with SetFromText; ParseState takes
 * the same path and keeps just the failure. For integers, dates and timestamps the same texts also
 * go to the general readers, and both routes must agree on success and value, so a shortcut in the
 * cell cannot drift from them. The tests that depend on the clock or the locale replace it for
 * their own duration.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

#include "conversion_test_support.h"
#include "driver/conversion/binary_text.h"
#include "driver/conversion/column.h"
#include "driver/conversion/date_time_conversions.h"
#include "driver/conversion/number_text_readers.h"
#include "driver/conversion/timestamp_text_reader.h"
#include "platform/clock.h"

namespace {

// The cell must be built before it is filled, since its type decides how SetFromText reads the
// text. An unreadable text throws out of this function, so cases that expect a failure use
// ParseState instead.
DataColumn Parsed(std::int16_t sqlType, const std::string& text) {
  DataColumn column;
  BuildDataColumn(column, sqlType, false);
  column.SetFromText(text, true);
  return column;
}

// Gives an empty string when the text is readable, otherwise the SQLSTATE of the exception that
// Parsed let through.
std::string ParseState(std::int16_t sqlType, const std::string& text) {
  return SqlStateOf([&] { Parsed(sqlType, text); });
}

// The context the general readers get for the service's own text.
ConversionContext ServiceContext() {
  ConversionContext context;
  // RetrieveTimestampData keeps no more fraction digits than the precision allows, so a small
  // value here would cut texts such as 10:11:12.123456789 and make the comparison with the cell
  // fail.
  context.precision = 38;
  context.fromServiceText = true;
  return context;
}

// A cell of `typeCode` reads `text` as the general integral reader does: the same value, or the
// same failure.
template <typename Integral>
void ExpectIntegralAsGeneralReader(std::int16_t typeCode, bool isCType, const std::string& text) {
  Integral general{};
  ConversionContext context = ServiceContext();
  const std::string generalState =
      SqlStateOf([&] { StringToIntegralProxy(text, general, context); });
  DataColumn cell;
  BuildDataColumn(cell, typeCode, isCType);
  const std::string cellState = SqlStateOf([&] { cell.SetFromText(text, true); });
  EXPECT_EQ(cellState, generalState) << text;
  // Values are compared only when both reads succeeded, as a failed read leaves nothing meaningful
  // to compare. std::get also throws if the cell holds another type, so this checks the stored
  // width as well.
  if (cellState.empty() && generalState.empty()) {
    EXPECT_EQ(std::get<Integral>(cell.value), general) << text;
  }
}

TEST(ServiceTextParseTest, IntegralCells) {
  EXPECT_EQ(std::get<std::int32_t>(Parsed(SQL_INTEGER, "12").value), 12);
  // A leading blank is skipped, whereas a trailing one, as in "12 ", makes the text unreadable.
  EXPECT_EQ(std::get<std::int32_t>(Parsed(SQL_INTEGER, " 7").value), 7);
  // The magnitude 2147483648 does not fit a positive 32-bit integer, so reading the digits first
  // and negating afterwards in the same width would overflow.
  EXPECT_EQ(std::get<std::int32_t>(Parsed(SQL_INTEGER, "-2147483648").value), INT32_MIN);
  EXPECT_EQ(std::get<std::int8_t>(Parsed(SQL_TINYINT, "-128").value), -128);
  EXPECT_EQ(std::get<std::int64_t>(Parsed(SQL_BIGINT, "-9223372036854775808").value), INT64_MIN);

  DataColumn unsignedCell;
  BuildDataColumn(unsignedCell, SQL_C_UBIGINT, true);
  unsignedCell.SetFromText("-1", true);  // read modulo 2^64, as the C library does
  EXPECT_EQ(std::get<std::uint64_t>(unsignedCell.value), UINT64_MAX);
  // The same cell object is rebuilt with a narrower type. In 16 bits -1 is out of range instead of
  // being wrapped.
  BuildDataColumn(unsignedCell, SQL_C_USHORT, true);
  EXPECT_EQ(SqlStateOf([&] { unsignedCell.SetFromText("-1", true); }), "22003");

  // A number just past the type's limit gives 22003, while a text that holds no number, the empty
  // one included, gives 22018.
  EXPECT_EQ(ParseState(SQL_INTEGER, "2147483648"), "22003");
  EXPECT_EQ(ParseState(SQL_TINYINT, "128"), "22003");
  EXPECT_EQ(ParseState(SQL_BIGINT, "99999999999999999999"), "22003");
  EXPECT_EQ(ParseState(SQL_INTEGER, "abc"), "22018");
  EXPECT_EQ(ParseState(SQL_INTEGER, ""), "22018");

  // Plain digits are read straight into the cell; they, their limits and what they hand on give
  // what the general reader gives.
  for (const char* text : {"0", "-0", "7", "-42", "0000000000000000042", "999999999999999999",
                           "-999999999999999999", "9223372036854775807", "-9223372036854775808",
                           "9223372036854775808", "+7", "-", "--1"}) {
    // Any 18 digits fit a signed 64-bit integer but 19 may not, so the texts lie on both sides of
    // that length. 9223372036854775808 is one too large, yet with a minus sign it is exactly the
    // minimum.
    ExpectIntegralAsGeneralReader<std::int64_t>(SQL_BIGINT, false, text);
  }
  // Each limit is paired with its first neighbour outside the range; 00012 shows that leading
  // zeros do not affect the value.
  for (const char* text : {"2147483647", "2147483648", "-2147483648", "-2147483649", "00012"}) {
    ExpectIntegralAsGeneralReader<std::int32_t>(SQL_INTEGER, false, text);
  }
  for (const char* text : {"32767", "32768", "-32768", "-32769"}) {
    ExpectIntegralAsGeneralReader<std::int16_t>(SQL_SMALLINT, false, text);
  }
  for (const char* text : {"127", "128", "-128", "-129"}) {
    ExpectIntegralAsGeneralReader<std::int8_t>(SQL_TINYINT, false, text);
  }
  // No outcome is written down for the signed texts: whatever the general reader makes of -1 and
  // -0 in an unsigned byte, the cell must do too.
  for (const char* text : {"255", "256", "-1", "-0"}) {
    ExpectIntegralAsGeneralReader<std::uint8_t>(SQL_C_UTINYINT, true, text);
  }
  for (const char* text : {"4294967295", "4294967296"}) {
    ExpectIntegralAsGeneralReader<std::uint32_t>(SQL_C_ULONG, true, text);
  }
  // 18446744073709551616 is 2^64, the first value that no longer fits.
  for (const char* text : {"18446744073709551615", "18446744073709551616", "-1"}) {
    ExpectIntegralAsGeneralReader<std::uint64_t>(SQL_C_UBIGINT, true, text);
  }
}

TEST(ServiceTextParseTest, OutOfRangeMessage) {
  // Caught by hand because SqlStateOf yields just the state, and this test needs the message and
  // the return code. FAIL covers the case where nothing is thrown.
  try {
    Parsed(SQL_INTEGER, "2147483648");
    FAIL();
  } catch (const SqlException& error) {
    EXPECT_STREQ(error.what(), "Numeric value out of range.");
    EXPECT_EQ(error.GetReturnCode(), -1);
  }
}

TEST(ServiceTextParseTest, FloatingCells) {
  EXPECT_EQ(std::get<double>(Parsed(SQL_DOUBLE, "1e308").value), 1e308);
  // Infinity is accepted when the text names it, but a finite number too large for the type is
  // refused below instead of becoming infinity.
  EXPECT_TRUE(std::isinf(std::get<double>(Parsed(SQL_DOUBLE, "INF").value)));
  EXPECT_TRUE(std::isnan(std::get<double>(Parsed(SQL_DOUBLE, "NaN").value)));
  EXPECT_EQ(std::get<float>(Parsed(SQL_REAL, "2.5").value), 2.5f);
  EXPECT_EQ(ParseState(SQL_DOUBLE, "1e400"), "22003");
  // Too small for even a subnormal double, so it is an error and not a silent zero.
  EXPECT_EQ(ParseState(SQL_DOUBLE, "1e-400"), "22003");
  // 1e39 would fit a double, but the largest float is about 3.4e38.
  EXPECT_EQ(ParseState(SQL_REAL, "1e39"), "22003");
  // Plain decimal texts read to the value the C library gives, to the last bit: the short and
  // the long ones, halfway cases between two doubles, and the texts handed on to the general
  // reader (too many digits, a missing digit).
  for (const char* text : {"142857.14285714287",
                           "0.1",
                           "-0",
                           "-0.000000000000000000000000001",
                           "123456789012345678901234567890",
                           "9007199254740993",
                           "2.2250738585072014",
                           "0.30000000000000004441",
                           "1.",
                           ".5",
                           "-.5",
                           "007.50",
                           "9007199254740995",
                           "18014398509481987",
                           "1234567890123456789",
                           "12345678901234567890",
                           "9999999999999999999",
                           "0.000000000000000000000000001",
                           "0.0000000000000000000000000001",
                           "4503599627370496.5",
                           "4503599627370497.5",
                           "0.14285714285714285",
                           "-1.5",
                           "00000000.5"}) {
    const double value = std::get<double>(Parsed(SQL_DOUBLE, text).value);
    // Halfway cases round to the even neighbour: 9007199254740993 lies between ...992 and ...994
    // and becomes ...992, while 9007199254740995 becomes ...996.
    const double expected = std::strtod(text, nullptr);
    // Comparing bytes tells -0 from 0, which == would treat as equal.
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << text;
    // The float is checked against strtof and not against the narrowed double, because rounding
    // twice, first to double and then to float, can end one bit away from rounding once.
    const float single = std::get<float>(Parsed(SQL_REAL, text).value);
    const float expectedSingle = std::strtof(text, nullptr);
    EXPECT_EQ(std::memcmp(&single, &expectedSingle, sizeof single), 0) << text;
  }
  // The shortest texts of many doubles read back exactly.
  for (int n = 1; n <= 5000; ++n) {
    // The three formulas spread the values over different magnitudes: n / 7.0 stays below 715, n /
    // 3.0e7 is a small fraction and n * 1.1e5 reaches 5.5e8.
    for (const double expected : {n / 7.0, n / 3.0e7, n * 1.1e5}) {
      char text[64];
      // Without a precision argument, to_chars writes the shortest text that reads back to the
      // same double. It adds no terminating null, so the string is built from the range ending at
      // written.ptr.
      const auto written = std::to_chars(text, text + sizeof text, expected);
      const double value =
          std::get<double>(Parsed(SQL_DOUBLE, std::string(text, written.ptr)).value);
      // An assertion, so that a broken reader stops at the first mismatch and does not report up
      // to 15000 of them.
      ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << std::string(text, written.ptr);
    }
  }
  // The limit applies to the value however it is spelled, so a long run of plain digits fails just
  // as 1e39 does.
  EXPECT_EQ(ParseState(SQL_REAL, "1000000000000000000000000000000000000000"), "22003");
  EXPECT_EQ(ParseState(SQL_DOUBLE, "1.5 "), "22018");
  EXPECT_EQ(ParseState(SQL_DOUBLE, "1,5"), "22018");
}

TEST(ServiceTextParseTest, BooleanTextAndDecimalCells) {
  // Three spellings of each word are accepted: lower case, capitalised and upper case. Shortened
  // words and the digit 1 are refused in the next test.
  for (const char* text : {"true", "True", "TRUE"}) {
    EXPECT_EQ(std::get<BitValue>(Parsed(SQL_BIT, text).value).value, 1) << text;
  }
  for (const char* text : {"false", "False", "FALSE"}) {
    EXPECT_EQ(std::get<BitValue>(Parsed(SQL_BIT, text).value).value, 0) << text;
  }
  // Character data is kept exactly as sent, with its outer blanks and its tab.
  EXPECT_EQ(std::get<std::string>(Parsed(SQL_VARCHAR, " a\tb ").value), " a\tb ");
  // A decimal is stored as its text, so leading zeros and the trailing zeros of the scale survive;
  // a trip through a number would lose them.
  EXPECT_EQ(std::get<DecimalText>(Parsed(SQL_DECIMAL, "-0012.3400").value).text, "-0012.3400");
}

// A text that is no value of its column's type is unreadable, with the state its typed reads
// fail with; the digits it begins with are no value of it.
TEST(ServiceTextParseTest, TextsThatAreNoValueOfTheirTypeAreUnreadable) {
  struct Case {
    std::int16_t sqlType;
    const char* text;
    const char* state;
  };
  // The list type is spelled out because nested braces give the loop nothing to deduce it from.
  // Among the cases, "12.000" is refused for an integer although its value is whole, and year 0 or
  // hour 24 gives 22008, since the form is right and just the field is outside its range.
  for (const Case& c : std::initializer_list<Case>{
           {SQL_INTEGER, "1.5", "22018"},
           {SQL_INTEGER, "1e3", "22018"},
           {SQL_INTEGER, "0x10", "22018"},
           {SQL_INTEGER, "12.000", "22018"},
           {SQL_INTEGER, "12 ", "22018"},
           {SQL_INTEGER, "4 2", "22018"},
           {SQL_BIGINT, "1-", "22018"},
           {SQL_BIGINT, "1.5", "22018"},
           {SQL_SMALLINT, "1e3", "22018"},
           {SQL_TINYINT, "0x10", "22018"},
           {SQL_DOUBLE, "0x1p3", "22018"},
           {SQL_DOUBLE, "-0x1p3", "22018"},
           {SQL_REAL, "0X1P3", "22018"},
           {SQL_BIT, "tru", "22018"},
           {SQL_BIT, "t", "22018"},
           {SQL_BIT, "yes", "22018"},
           {SQL_BIT, "1", "22018"},
           {SQL_BIT, "", "22018"},
           {SQL_BIT, "true ", "22018"},
           {SQL_TYPE_DATE, "0000-01-01", "22008"},
           {SQL_TYPE_TIMESTAMP, "0000-01-01 00:00:00", "22008"},
           {SQL_TYPE_TIMESTAMP, "0000-06-15", "22008"},
           {SQL_TYPE_TIMESTAMP, "2024-01-02 24:00:00", "22008"},
           {SQL_TYPE_TIMESTAMP, "2024-01-02 24:00:00.5", "22008"},
           {SQL_TYPE_TIME, "24:00:00", "22008"},
       }) {
    EXPECT_EQ(ParseState(c.sqlType, c.text), c.state) << c.sqlType << " '" << c.text << "'";
    DataColumn cell;
    BuildDataColumn(cell, c.sqlType, false);
    // The same text takes the route of a fetch here: SetFromText throws at once, whereas
    // FillFromServiceText keeps the text and marks the cell unreadable, leaving the failure to
    // later typed reads.
    cell.FillFromServiceText(c.text, true);
    EXPECT_TRUE(cell.unreadable) << c.text;
  }
}

TEST(ServiceTextParseTest, BinaryTextBecomesTheBytesItDenotes) {
  // Blanks and tabs between the pairs are skipped and hex digits may be of either case, so this
  // text gives the three bytes 0A, 1B and 2C.
  EXPECT_EQ(std::get<ByteString>(Parsed(SQL_VARBINARY, "0a 1b\t2C").value).bytes,
            std::string("\x0a\x1b\x2c"));
  EXPECT_EQ(std::get<ByteString>(Parsed(SQL_VARBINARY, "00ff").value).bytes,
            std::string("\x00\xff", 2));
  // An empty text is a valid value of no bytes here, unlike in integer and bit cells, where it is
  // unreadable.
  EXPECT_EQ(std::get<ByteString>(Parsed(SQL_BINARY, "").value).bytes, "");
  // Read back as characters, the bytes give the hexadecimal text.
  EXPECT_EQ(BytesToHexText(std::get<ByteString>(Parsed(SQL_VARBINARY, "0a ff").value).bytes),
            "0AFF");
  // Three digits leave half a byte over, which is refused, not padded.
  EXPECT_EQ(ParseState(SQL_VARBINARY, "0a1"), "22018");
  EXPECT_EQ(ParseState(SQL_VARBINARY, "zz"), "22018");
}

TIMESTAMP_STRUCT ParsedTimestamp(const std::string& text) {
  return std::get<TIMESTAMP_STRUCT>(Parsed(SQL_TYPE_TIMESTAMP, text).value);
}

// The fraction is in nanoseconds, so the text .5 is expected as 500000000.
void ExpectTimestamp(const TIMESTAMP_STRUCT& t, int year, int month, int day, int hour, int minute,
                     int second, unsigned fraction) {
  EXPECT_EQ(t.year, year);
  EXPECT_EQ(t.month, month);
  EXPECT_EQ(t.day, day);
  EXPECT_EQ(t.hour, hour);
  EXPECT_EQ(t.minute, minute);
  EXPECT_EQ(t.second, second);
  EXPECT_EQ(t.fraction, fraction);
}

TEST(ServiceTextParseTest, TimestampCells) {
  ExpectTimestamp(ParsedTimestamp("2024-01-02 10:11:12.5"), 2024, 1, 2, 10, 11, 12, 500000000);
  ExpectTimestamp(ParsedTimestamp("2024-02-29 23:59:59.123456789"), 2024, 2, 29, 23, 59, 59,
                  123456789);
  // Blanks on both sides are ignored for a timestamp.
  ExpectTimestamp(ParsedTimestamp("  2024-01-02 10:11:12  "), 2024, 1, 2, 10, 11, 12, 0);

  DataColumn column;
  BuildDataColumn(column, SQL_TYPE_TIMESTAMP, false);
  column.SetFromText("2023-05-06 07:08:09.1", true);
  column.SetFromText("2024-01-02", true);  // nothing of the previous row survives
  ExpectTimestamp(std::get<TIMESTAMP_STRUCT>(column.value), 2024, 1, 2, 0, 0, 0, 0);

  // The usual forms are read straight into the cell; they and what they hand on give what the
  // general reader gives, value or failure.
  for (const char* text :
       {"2024-01-02 10:11:12",           "2024-01-02 10:11:12.1", "2024-01-02 10:11:12.123456789",
        "2000-02-29 23:59:59.000",       "0001-01-01 00:00:00",   "2024-01-02 23:00:00",
        "2024-01-02 10:11:12.",          "2100-02-29 00:00:00",   "2024-04-31 00:00:00",
        "2024-00-01 00:00:00",           "2024-01-00 00:00:00",   "2024-01-02 25:00:00",
        "2024-01-02 10:60:00",           "2024-01-02 10:11:60",   "2024-01-02 10:11:12,5",
        "2024-01-02 10:11:12.12345678x", "2024-01-02-10:11:12",   "2024-1-02 10:11:12",
        "+024-01-02 10:11:12",           "2024-01-02 10:11:1x"}) {
    // The list mixes good and bad texts without saying which is which, as the general reader
    // decides. The year 2000 is divisible by 400 and has a February 29, while 2100 is divisible by
    // 100 but not by 400 and has none.
    TIMESTAMP_STRUCT general{};
    ConversionContext context = ServiceContext();
    const std::string generalState =
        SqlStateOf([&] { RetrieveTimestampData(text, general, context); });
    DataColumn cell;
    BuildDataColumn(cell, SQL_TYPE_TIMESTAMP, false);
    const std::string cellState = SqlStateOf([&] { cell.SetFromText(text, true); });
    // A cell's text of the form but outside the fields is 22008 (below); the reader's, 22018.
    ASSERT_EQ(cellState.empty(), generalState.empty()) << text;
    if (cellState.empty()) {
      const TIMESTAMP_STRUCT& t = std::get<TIMESTAMP_STRUCT>(cell.value);
      ExpectTimestamp(t, general.year, general.month, general.day, general.hour, general.minute,
                      general.second, general.fraction);
    }
  }

  // Nanoseconds hold nine fraction digits, and a tenth is refused, not dropped. That also holds
  // for a time without a date.
  for (const char* bad : {"2024-01-02T10:11:12", "2024-01-02 10:11:12x", "2024-01-02 10:11:12.5x",
                          "1234567", "2024-01-02 10:11:12.1234567890", "2024/01/02 10:11:12",
                          "10:11:12.1234567890", "10:11:12.123456789x"}) {
    EXPECT_EQ(ParseState(SQL_TYPE_TIMESTAMP, bad), "22018") << bad;
  }
  // The form of a timestamp with fields no timestamp has: outside the type, not another text.
  for (const char* outside : {"2024-13-02", "2024-01-32", "2024-02-30 10:00:00",
                              "2100-02-29 00:00:00", "2024-00-01 00:00:00", "2024-01-00 00:00:00",
                              "2024-01-02 25:00:00", "2024-01-02 10:60:00", "2024-01-02 10:11:60",
                              "0000-01-01 00:00:00", "2024-01-02 24:00:00"}) {
    // Hour 24 is refused as well; it does not roll over to midnight of the next day.
    EXPECT_EQ(ParseState(SQL_TYPE_TIMESTAMP, outside), "22008") << outside;
  }
}

TEST(ServiceTextParseTest, DateCells) {
  // "yyyy-mm-dd" is read straight into the cell; it and what it hands on give what the general
  // reader gives, value or failure.
  for (const char* text : {"2024-01-02", "2024-02-29", "2023-02-29", "1900-02-29", "2000-02-29",
                           "0001-01-01", "9999-12-31", "2024-13-01", "2024-00-10", "2024-06-31",
                           "2024-06-00", "2024-1-02", "2024/01/02", "2024-01-0x", " 2024-01-02",
                           "2024-01-02 10:11:12", "2024-01-02 10:11:12.5", "-024-01-02"}) {
    DATE_STRUCT general{};
    ConversionContext context = ServiceContext();
    const std::string generalState =
        SqlStateOf([&] { ConvertFromStringToDate(text, general, context); });
    DataColumn cell;
    BuildDataColumn(cell, SQL_TYPE_DATE, false);
    const std::string cellState = SqlStateOf([&] { cell.SetFromText(text, true); });
    // Just success or failure is compared, not the SQLSTATE; the states a cell must give are fixed
    // by the two lists further down.
    ASSERT_EQ(cellState.empty(), generalState.empty()) << text;
    if (cellState.empty()) {
      const DATE_STRUCT& date = std::get<DATE_STRUCT>(cell.value);
      EXPECT_EQ(date.year, general.year) << text;
      EXPECT_EQ(date.month, general.month) << text;
      EXPECT_EQ(date.day, general.day) << text;
    }
  }
  // A date's form with fields no date has is outside the type; other texts are no date.
  for (const char* outside : {"2023-02-29", "1900-02-29", "2024-13-01", "2024-00-10", "2024-06-31",
                              "2024-06-00", "0000-01-01"}) {
    EXPECT_EQ(ParseState(SQL_TYPE_DATE, outside), "22008") << outside;
  }
  // "-024-01-02" has the length and the dashes of a date, but a sign stands where a digit belongs,
  // so it counts as another text and not as a date out of range.
  for (const char* bad : {"2024-1-02", "2024/01/02", "2024-01-0x", "-024-01-02"}) {
    EXPECT_EQ(ParseState(SQL_TYPE_DATE, bad), "22018") << bad;
  }
}

TEST(TimestampTextReaderTest, KeepsAtMostThePrecisionsFractionDigits) {
  struct Case {
    const char* text;
    unsigned fraction;
    bool warning;
  };
  // At precision 3, .123456 is cut to .123, or 123000000 nanoseconds, with a warning. The shorter
  // .12 loses nothing and becomes 120000000, and a bare point reads as zero.
  const Case cases[] = {{"2024-01-02 10:11:12.123456", 123000000, true},
                        {"2024-01-02 10:11:12.12", 120000000, false},
                        {"2024-01-02 10:11:12.123", 123000000, false},
                        {"2024-01-02 10:11:12.", 0, false}};
  for (const Case& c : cases) {
    // A new context for each case keeps the warning raised by the first from showing up in the
    // cases that expect none.
    ConversionContext context;
    context.precision = 3;
    TIMESTAMP_STRUCT timestamp{};
    RetrieveTimestampData(c.text, timestamp, context);
    EXPECT_EQ(timestamp.fraction, c.fraction) << c.text;
    EXPECT_EQ(context.warningPending, c.warning) << c.text;
    if (c.warning) {
      EXPECT_STREQ(context.warningState, "01S07");
    }
  }
  // Digits beyond the precision are not kept, but they must be digits.
  ConversionContext context;
  context.precision = 3;
  TIMESTAMP_STRUCT timestamp{};
  EXPECT_EQ(
      SqlStateOf([&] { RetrieveTimestampData("2024-01-02 10:11:12.123x", timestamp, context); }),
      "22018");
}

// Now returns the same instant each time it is asked, SteadyNow stays at its epoch and SleepFor
// returns without waiting, so code that runs on this clock sees no time pass.
class FixedClock : public quarlo::platform::Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point now) : now_(now) {}
  std::chrono::system_clock::time_point Now() const override { return now_; }
  std::chrono::steady_clock::time_point SteadyNow() const override { return {}; }
  void SleepFor(std::chrono::milliseconds) override {}

 private:
  std::chrono::system_clock::time_point now_;
};

TEST(TimestampTextReaderTest, ATimeAloneTakesTodaysLocalDateFromTheClock) {
  const auto now = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-14 UTC
  FixedClock clock(now);
  // Must be in place before the text is parsed. It is declared after the clock and therefore
  // destroyed first, so the override never outlives the object it refers to.
  quarlo::platform::ScopedClockOverride scoped(clock);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // The expected date is computed, not written out, because it depends on the machine's time zone:
  // the instant is 22:13:20 UTC, which is already November 15 two hours further east.
  ASSERT_NE(localtime_r(&seconds, &local), nullptr);
  // tm_year counts from 1900 and tm_mon from 0, so 123 and 10 stand for November 2023.
  ExpectTimestamp(ParsedTimestamp("10:11:12"), local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, 10, 11, 12, 0);
}

TEST(ServiceTextParseTest, NumbersReadTheSameUnderACommaDecimalLocale) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  bool comma = false;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
    // A locale that loads may still use a point, so the active decimal point is checked too, and
    // the next name is tried if it is not a comma.
    if (std::setlocale(LC_ALL, name) != nullptr && *std::localeconv()->decimal_point == ',') {
      comma = true;
      break;
    }
  }
  if (!comma) {
    // Needed on the skip path as well, since a locale that loaded but had no comma would otherwise
    // stay active for later tests.
    std::setlocale(LC_ALL, previous.c_str());
    GTEST_SKIP() << "no comma-decimal locale installed";
  }
  const double value = std::get<double>(Parsed(SQL_DOUBLE, "1.5").value);
  const float single = std::get<float>(Parsed(SQL_REAL, "0.25").value);
  // Under this locale strtod would take "1,5" as one and a half, so the refusal shows that the
  // reader does not follow the locale.
  const std::string commaState = ParseState(SQL_DOUBLE, "1,5");
  const int integral = std::get<std::int32_t>(Parsed(SQL_INTEGER, "12").value);
  // All reads are finished by now; restoring before the expectations lets their messages be
  // formatted under the usual locale.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(value, 1.5);
  EXPECT_EQ(single, 0.25f);
  EXPECT_EQ(commaState, "22018");
  EXPECT_EQ(integral, 12);
}

}  // namespace

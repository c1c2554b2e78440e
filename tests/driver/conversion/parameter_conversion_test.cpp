/*
 * Runs bound parameter values through ConvertParameterValue and compares the resulting text and
 * SQLSTATE. Convert does the shared work: it wraps the value in a source column, describes the
 * binding in a ConversionContext, prepares the target column, converts, and renders the target as
 * text again. The tests cover the type pairs, declared lengths, terminators and size limits of
 * text, the date given to a bare time, and parameters left at their default.
 */
#include "driver/conversion/parameter_conversion.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "conversion_test_support.h"
#include "driver/sql_exception.h"
#include "platform/clock.h"

namespace {

// The parts of a binding that the cases vary. The defaults suit a plain value sent at once, with
// no declared length and no indicator. Cases fill it by position, so the order of the members
// matters.
struct Binding {
  std::int16_t precision = 0;  // what SQLBindParameter leaves for types without one
  std::int16_t scale = 0;
  // Becomes the context's bufferLength; 0 sets no limit.
  std::int64_t declaredLength = 0;
  // Marks long data put together from several calls, which is not held to the declared length.
  bool sentInPieces = false;
  std::int64_t* indicator = nullptr;
};

// The target's text (in the form of the target's own type) and the SQLSTATE of the failure or of
// the warning left pending.
struct ParameterOutcome {
  std::string text;
  std::string state;
  // Filled only when the conversion throws; a warning leaves it empty.
  std::string message;
};

// Converts one value and reports what came of it. A throw before the text is rendered leaves the
// text empty, which is why the failing cases expect "". The binding is optional for types that
// need no precision, scale or length.
ParameterOutcome Convert(const ColumnValue& value, std::int16_t cType, std::int16_t sqlType,
                Binding binding = {}) {
  DataColumn parameter;
  parameter.value = value;
  parameter.hasValue = true;
  ConversionContext context;
  context.sourceType = cType;
  context.targetType = sqlType;
  context.precision = binding.precision;
  context.scale = binding.scale;
  context.bufferLength = binding.declaredLength;
  context.appendToValue = binding.sentInPieces;
  context.lengthIndicator = binding.indicator;
  DataColumn target;
  // The target must take the form of its SQL type before the conversion writes to it. A default
  // parameter leaves it in this initial state.
  BuildDataColumn(target, sqlType, true);
  ParameterOutcome outcome;
  try {
    ConvertParameterValue(parameter, context, target);
    EXPECT_TRUE(target.hasValue);
    // Rendering reads the value by the context's source type, so the copy names the target's type
    // there. Working on a copy also keeps the original context as the conversion left it for the
    // warning check below.
    ConversionContext ownForm = context;
    ownForm.sourceType = sqlType;
    outcome.text = ParameterText(target.value, ownForm);
    if (context.warningPending) outcome.state = context.warningState;
  } catch (const SqlException& error) {
    outcome.state = error.GetSqlState();
    outcome.message = error.what();
  }
  return outcome;
}

// The value is mantissa / 10^scale with a positive sign: 15 with scale 1 is 1.5. Only the lowest
// byte of the magnitude is set, so the mantissa ends at 255.
SQL_NUMERIC_STRUCT ParameterNumeric(std::uint8_t mantissa, std::int8_t scale) {
  SQL_NUMERIC_STRUCT numeric{};
  numeric.precision = 10;
  numeric.scale = static_cast<SQLSCHAR>(scale);
  numeric.sign = 1;
  numeric.val[0] = mantissa;
  return numeric;
}

TEST(ParameterConversionTest, AcceptedAndRefusedPairs) {
  // Ten digits with two after the point leave eight for the whole part. That is why 123456789.5,
  // with nine, ends in 22003, and 12.345, with three fraction digits, in 22001.
  const Binding decimal{10, 2};
  // Four outcomes recur. A lost fraction other than 0 fails with 22001 for integer and decimal
  // targets, where fetching would only warn. A value out of range gives 22003, and a pair with no
  // conversion 07006. Cutting a timestamp to a date or a time still succeeds, with the warning
  // 01S07.
  const struct {
    const char* name;
    // The alternative held here has to match the C type beside it. Byte images follow the
    // machine's little-endian order: 2a 00 00 00 is 42, and 0x4241 comes out as "AB", low byte
    // first.
    ColumnValue value;
    std::int16_t cType;
    std::int16_t sqlType;
    Binding binding;
    // The target as rendered from its own type, which can differ from the input: UINT64_MAX
    // becomes 18446744073709551616, because the nearest double is 2^64.
    const char* text;
    // Holds a failure or a warning. With 01S07 the text is still compared, since the conversion
    // went through.
    const char* state;
  } cases[] = {
      {"text to integer", std::string("12"), SQL_C_CHAR, SQL_INTEGER, {}, "12", ""},
      {"text that is no number", std::string("abc"), SQL_C_CHAR, SQL_INTEGER, {}, "", "22018"},
      {"fraction of a double into an integer", 3.7, SQL_C_DOUBLE, SQL_INTEGER, {}, "", "22001"},
      {"fraction of a text into an integer",
       std::string("3.5"),
       SQL_C_CHAR,
       SQL_BIGINT,
       {},
       "",
       "22001"},
      {"fraction of a numeric into an integer",
       ParameterNumeric(15, 1),
       SQL_C_NUMERIC,
       SQL_SMALLINT,
       {},
       "",
       "22001"},
      {"zero fraction into an integer", std::string("3.00"), SQL_C_CHAR, SQL_INTEGER, {}, "3", ""},
      {"double beyond 32 bits", 1e12, SQL_C_DOUBLE, SQL_INTEGER, {}, "", "22003"},
      {"64-bit beyond 16 bits", std::int64_t{70000}, SQL_C_SBIGINT, SQL_SMALLINT, {}, "", "22003"},
      {"unsigned into tinyint", std::uint16_t{127}, SQL_C_USHORT, SQL_TINYINT, {}, "127", ""},
      {"text to double", std::string("abc"), SQL_C_CHAR, SQL_DOUBLE, {}, "", "22018"},
      {"numeric to double", ParameterNumeric(15, 1), SQL_C_NUMERIC, SQL_DOUBLE, {}, "1.5", ""},
      {"float widened", 1.5f, SQL_C_FLOAT, SQL_DOUBLE, {}, "1.5", ""},
      {"double beyond real", 1e300, SQL_C_DOUBLE, SQL_REAL, {}, "", "22003"},
      {"unsigned 64-bit keeps its magnitude",
       std::uint64_t{UINT64_MAX},
       SQL_C_UBIGINT,
       SQL_DOUBLE,
       {},
       "18446744073709551616",
       ""},
      {"four bytes are an integer",
       ByteString{std::string("\x2a\0\0\0", 4)},
       SQL_C_BINARY,
       SQL_INTEGER,
       {},
       "42",
       ""},
      {"timestamp with a time into a date",
       TIMESTAMP_STRUCT{2024, 5, 1, 10, 0, 0, 0},
       SQL_C_TYPE_TIMESTAMP,
       SQL_TYPE_DATE,
       {},
       "2024-05-01",
       "01S07"},
      {"midnight into a date",
       TIMESTAMP_STRUCT{2024, 5, 1, 0, 0, 0, 0},
       SQL_C_TYPE_TIMESTAMP,
       SQL_TYPE_DATE,
       {},
       "2024-05-01",
       ""},
      {"text into a time",
       std::string("10:20:30"),
       SQL_C_CHAR,
       SQL_TYPE_TIME,
       {},
       "10:20:30.000",
       ""},
      {"digits without colons", std::string("102030"), SQL_C_CHAR, SQL_TYPE_TIME, {}, "", "22018"},
      {"a time keeps its fraction",
       TimeValue{10, 20, 30, 5000000},
       SQL_C_TYPE_TIME,
       SQL_TYPE_TIME,
       {},
       "10:20:30.005",
       ""},
      {"a timestamp's fraction is dropped from a time",
       TIMESTAMP_STRUCT{2024, 5, 1, 10, 0, 0, 1},
       SQL_C_TYPE_TIMESTAMP,
       SQL_TYPE_TIME,
       {},
       "10:00:00.000",
       "01S07"},
      {"date into a timestamp",
       DATE_STRUCT{2024, 5, 1},
       SQL_C_TYPE_DATE,
       SQL_TYPE_TIMESTAMP,
       {},
       "2024-05-01 00:00:00",
       ""},
      {"text into a timestamp",
       std::string("2024-05-01 10:20:30.123"),
       SQL_C_CHAR,
       SQL_TYPE_TIMESTAMP,
       {3},
       "2024-05-01 10:20:30.123",
       ""},
      // Declared without fraction digits, a timestamp still keeps its fraction, from text as
      // from its struct.
      {"text into a timestamp of no fraction digits",
       std::string("2024-01-31 23:59:59.123"),
       SQL_C_CHAR,
       SQL_TYPE_TIMESTAMP,
       {0},
       "2024-01-31 23:59:59.123",
       ""},
      {"struct into a timestamp of no fraction digits",
       TIMESTAMP_STRUCT{2024, 1, 31, 23, 59, 59, 123000000},
       SQL_C_TYPE_TIMESTAMP,
       SQL_TYPE_TIMESTAMP,
       {0},
       "2024-01-31 23:59:59.123",
       ""},
      {"date into an integer",
       DATE_STRUCT{2024, 5, 1},
       SQL_C_TYPE_DATE,
       SQL_INTEGER,
       {},
       "",
       "07006"},
      {"GUID into a double", SQLGUID{}, SQL_C_GUID, SQL_DOUBLE, {}, "", "07006"},
      {"integer into a GUID", std::int32_t{1}, SQL_C_SLONG, SQL_GUID, {}, "", "07006"},
      {"text into a GUID",
       std::string("12345678-9abc-def0-1234-56789abcdef0"),
       SQL_C_CHAR,
       SQL_GUID,
       {},
       "12345678-9ABC-DEF0-1234-56789ABCDEF0",
       ""},
      {"unsigned 64-bit into an interval",
       std::uint64_t{5},
       SQL_C_UBIGINT,
       SQL_INTERVAL_YEAR_TO_MONTH,
       {},
       "",
       "22003"},
      {"numeric into an interval",
       ParameterNumeric(5, 0),
       SQL_C_NUMERIC,
       SQL_INTERVAL_DAY_TO_SECOND,
       {},
       "",
       "07006"},
      // The binding gives intervals no leading precision: the leading field is not limited.
      {"text into a year-to-month interval",
       std::string("12345-2"),
       SQL_C_CHAR,
       SQL_INTERVAL_YEAR_TO_MONTH,
       {},
       "12345-2",
       ""},
      {"text into a day-to-second interval",
       std::string("3 04:05:06.5"),
       SQL_C_CHAR,
       SQL_INTERVAL_DAY_TO_SECOND,
       {},
       "3 04:05:06.500000",
       ""},
      {"integer 1 into a boolean", std::int32_t{1}, SQL_C_SLONG, SQL_BIT, {}, "1", ""},
      {"integer 2 into a boolean", std::int32_t{2}, SQL_C_SLONG, SQL_BIT, {}, "", "22003"},
      {"byte image 1 into a boolean", ByteString{"\x01"}, SQL_C_BINARY, SQL_BIT, {}, "1", ""},
      {"byte image 2 into a boolean", ByteString{"\x02"}, SQL_C_BINARY, SQL_BIT, {}, "", "22003"},
      {"SQL_C_BIT byte 2", BitValue{2}, SQL_C_BIT, SQL_VARCHAR, {}, "", "22003"},
      {"any numeric but 0 is true", ParameterNumeric(5, 0), SQL_C_NUMERIC, SQL_BIT, {}, "1", ""},
      {"text 2 into a boolean", std::string("2"), SQL_C_CHAR, SQL_BIT, {}, "", "22003"},
      {"integer into a decimal", std::int32_t{42}, SQL_C_SLONG, SQL_DECIMAL, decimal, "42.00", ""},
      {"text into a decimal", std::string("12.345"), SQL_C_CHAR, SQL_DECIMAL, decimal, "", "22001"},
      {"text into a decimal of no scale",
       std::string("12.75"),
       SQL_C_CHAR,
       SQL_DECIMAL,
       {38, 0},
       "",
       "22001"},
      {"numeric into a numeric of less scale",
       ParameterNumeric(125, 2),
       SQL_C_NUMERIC,
       SQL_NUMERIC,
       {38, 1},
       "",
       "22001"},
      {"double into a decimal of no scale", 2.5, SQL_C_DOUBLE, SQL_DECIMAL, {38, 0}, "", "22001"},
      {"trailing zeros fit any scale",
       std::string("12.500"),
       SQL_C_CHAR,
       SQL_DECIMAL,
       {38, 1},
       "12.5",
       ""},
      {"too many digits for a decimal", std::string("123456789.5"), SQL_C_CHAR, SQL_NUMERIC,
       decimal, "", "22003"},
      {"a boolean is one digit", BitValue{1}, SQL_C_BIT, SQL_DECIMAL, decimal, "1", ""},
      {"double into a decimal", 2.5, SQL_C_DOUBLE, SQL_DECIMAL, decimal, "2.50", ""},
      {"double as text", 2.5, SQL_C_DOUBLE, SQL_VARCHAR, {}, "2.5", ""},
      {"time as text",
       TimeValue{10, 20, 30, 5000000},
       SQL_C_TYPE_TIME,
       SQL_VARCHAR,
       {},
       "10:20:30",
       ""},
      {"boolean as text", BitValue{1}, SQL_C_BIT, SQL_CHAR, {}, "1", ""},
      {"bytes as text", ByteString{"ab"}, SQL_C_BINARY, SQL_LONGVARBINARY, {}, "ab", ""},
      {"integer as bytes", std::int16_t{0x4241}, SQL_C_SSHORT, SQL_VARBINARY, {}, "AB", ""},
  };
  for (const auto& c : cases) {
    const ParameterOutcome outcome = Convert(c.value, c.cType, c.sqlType, c.binding);
    EXPECT_EQ(outcome.text, c.text) << c.name;
    EXPECT_EQ(outcome.state, c.state) << c.name;
  }
  // Bytes are taken as the image of the target type, so three of them cannot fill a four-byte
  // integer.
  EXPECT_EQ(Convert(ByteString{"\x01\x02\x03"}, SQL_C_BINARY, SQL_INTEGER).message,
            "Binary size doesn't match type size.");
  EXPECT_EQ(Convert(DATE_STRUCT{2024, 5, 1}, SQL_C_TYPE_DATE, SQL_TYPE_TIME).message,
            "Data conversion not supported.");
}

// A time has no date of its own, so the timestamp gets the current one from the clock, replaced
// here to keep the result the same on every run.
TEST(ParameterConversionTest, TimeIntoTimestampTakesTodaysDate) {
  struct FixedClock : quarlo::platform::Clock {
    std::chrono::system_clock::time_point Now() const override {
      // This is 2023-11-15 10:13:20 UTC. Being near the middle of the day, it falls on the 15th
      // under local offsets from -10 to +13 hours, so the machine's time zone hardly matters.
      return std::chrono::system_clock::from_time_t(1700000000 + 12 * 3600);
    }
    std::chrono::steady_clock::time_point SteadyNow() const override { return {}; }
    void SleepFor(std::chrono::milliseconds) override {}
  } clock;
  // Declared after the clock, so it is destroyed before the object it refers to.
  quarlo::platform::ScopedClockOverride scoped(clock);
  // Only the date comes from the clock; 10:20:30 is the parameter's own time, not the clock's
  // 10:13:20.
  EXPECT_EQ(Convert(TimeValue{10, 20, 30, 0}, SQL_C_TYPE_TIME, SQL_TYPE_TIMESTAMP).text,
            "2023-11-15 10:20:30");
}

TEST(ParameterConversionTest, DeclaredLengthOfText) {
  const std::string eleven = "abcdefghijk";
  // Eleven characters against a declared ten: text that is too long is refused, not shortened, and
  // 22001 arrives as a failure with a message.
  const ParameterOutcome cut = Convert(eleven, SQL_C_CHAR, SQL_VARCHAR, {0, 0, 10});
  EXPECT_EQ(cut.state, "22001");
  EXPECT_EQ(cut.message, "String data, right truncated");
  EXPECT_EQ(Convert(eleven, SQL_C_CHAR, SQL_VARCHAR, {0, 0, 11}).text, eleven);
  EXPECT_EQ(Convert(eleven, SQL_C_CHAR, SQL_VARCHAR, {0, 0, 0}).text, eleven) << "0: no limit";
  EXPECT_EQ(Convert(eleven, SQL_C_CHAR, SQL_VARCHAR, {0, 0, 10, true}).text, eleven)
      << "long data sent in pieces";
  // A character column's length counts characters, not the bytes of their UTF-8 form.
  const std::string fiveAccented = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
  // Five characters in ten bytes fit a length of 5; a limit counted in bytes would refuse them.
  // The extra "e" below makes a sixth character.
  EXPECT_EQ(Convert(fiveAccented, SQL_C_WCHAR, SQL_WVARCHAR, {0, 0, 5}).text, fiveAccented);
  EXPECT_EQ(Convert(fiveAccented + "e", SQL_C_WCHAR, SQL_WVARCHAR, {0, 0, 5}).state, "22001");
  // The same kind of bytes sent as binary are not decoded: four bytes exceed 3, although they
  // would be only two characters.
  EXPECT_EQ(Convert(ByteString{"\xc3\xa9\xc3\xa9"}, SQL_C_BINARY, SQL_CHAR, {0, 0, 3}).state,
            "22001")
      << "bytes count as bytes";
  // The limit applies to the text made from the number: "3.25" has four characters.
  EXPECT_EQ(Convert(3.25, SQL_C_DOUBLE, SQL_CHAR, {0, 0, 3}).state, "22001");
}

TEST(ParameterConversionTest, TheWholeTextEndsAtItsTerminatorsAndIsHeldToTheLimit) {
  // Text sent at once and text sent in pieces are both tried, since terminators can pile up at the
  // end of the latter.
  const Binding bound;
  Binding pieces;
  pieces.sentInPieces = true;
  // The longest text taken. One more character gives HY090, even in pieces, where the declared
  // length does not count.
  const std::string longest(262144, 'a');
  // 262144 characters of two UTF-8 bytes each: 262144 UTF-16 units.
  std::string longestWide;
  // The UTF-8 form is twice as long, 524288 bytes, so this text passes only if wide data is
  // measured in 16-bit units and not in stored bytes.
  for (int i = 0; i < 262144; ++i) longestWide += "\xc3\xa9";
  // NULs at the end are terminators and go, two as well as one, so a text of nothing else becomes
  // empty. A NUL with text after it is data and stays. The lengths passed to std::string are
  // needed to keep the NULs in the test values.
  const struct {
    const char* name;
    std::string value;
    std::int16_t cType;
    Binding binding;
    std::string text;
    std::string state;
  } cases[] = {
      {"terminator", std::string("ab\0", 3), SQL_C_CHAR, bound, "ab", ""},
      {"terminators of pieces", std::string("ab\0\0", 4), SQL_C_CHAR, pieces, "ab", ""},
      {"NULs only", std::string("\0\0", 2), SQL_C_WCHAR, pieces, "", ""},
      {"NUL between pieces stays", std::string("ab\0cd", 5), SQL_C_CHAR, pieces,
       std::string("ab\0cd", 5), ""},
      {"longest narrow", longest, SQL_C_CHAR, pieces, longest, ""},
      {"past the longest narrow", longest + "a", SQL_C_CHAR, pieces, "", "HY090"},
      {"longest wide", longestWide, SQL_C_WCHAR, pieces, longestWide, ""},
      {"past the longest wide", longestWide + "a", SQL_C_WCHAR, pieces, "", "HY090"},
  };
  for (const auto& c : cases) {
    const ParameterOutcome outcome = Convert(c.value, c.cType, SQL_VARCHAR, c.binding);
    // Compared whole, but reported by size: the longest texts would flood the log.
    EXPECT_TRUE(outcome.text == c.text) << c.name << ": " << outcome.text.size() << " bytes";
    EXPECT_EQ(outcome.state, c.state) << c.name;
  }
}

// An indicator of SQL_DEFAULT_PARAM means the value must not be looked at, so the target keeps its
// initial 0 or empty text.
TEST(ParameterConversionTest, DefaultParameterConvertsNothing) {
  std::int64_t defaultParam = SQL_DEFAULT_PARAM;
  Binding binding;
  binding.indicator = &defaultParam;
  // Shorter than "unread", so applying the length check would fail the VARCHAR case with 22001.
  binding.declaredLength = 1;
  // Reading the text as an integer would end in 22018.
  EXPECT_EQ(Convert(std::string("unread"), SQL_C_CHAR, SQL_INTEGER, binding).text, "0");
  EXPECT_EQ(Convert(std::string("unread"), SQL_C_CHAR, SQL_VARCHAR, binding).text, "");
  // A bit of 7 would be out of range if it were checked.
  EXPECT_EQ(Convert(BitValue{7}, SQL_C_BIT, SQL_BIT, binding).text, "0");
}

}  // namespace

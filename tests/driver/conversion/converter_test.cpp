/*
 * Converts typed cell values into C buffers and checks what the caller gets back: the SQLSTATE,
 * the return value, the length indicator and the bytes. Most checks go through Read, which puts
 * the value in a new DataColumn, calls GetData and gathers the results in an Outcome; As then
 * turns the buffer into the expected C type. Tests that need the exception's message, or no
 * buffer, call ConvertData or GetData themselves.
 */
#include "driver/conversion/converter.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include "conversion_test_support.h"
#include "driver/conversion/column.h"
#include "platform/clock.h"

namespace {

// Starting value of the indicator. It equals none of the sizes the tests expect, so finding it
// afterwards shows that nothing was stored.
constexpr std::int64_t kUntouched = 12345;

// When the read throws, result keeps its -1, while indicator and buffer show what was written
// before the failure.
struct Outcome {
  std::string state;  // "" when the read succeeded
  std::int16_t result = -1;
  std::int64_t indicator = kUntouched;
  unsigned char buffer[32];
};

// The context is taken by value: a caller can preset precision, scale or fractionPrecision, but
// the target type, buffer and indicator are replaced here.
Outcome Read(const ColumnValue& value, std::int16_t cType, ConversionContext context = {}) {
  DataColumn column;
  column.value = value;
  column.hasValue = true;
  Outcome outcome;
  // The fill pattern lets a test tell an unwritten buffer from one that received a zero.
  std::memset(outcome.buffer, 0xAA, sizeof outcome.buffer);
  context.targetType = cType;
  // Zero counts as "not set", so a test cannot ask for a precision of 0 through Read.
  if (context.precision == 0) context.precision = 38;
  context.buffer = outcome.buffer;
  context.bufferLength = sizeof outcome.buffer;
  context.lengthIndicator = &outcome.indicator;
  outcome.state = SqlStateOf([&] { outcome.result = column.GetData(context); });
  // A warning is not thrown but left in the context. It becomes the state only when no error was
  // caught, so 01S07 here goes with a completed read.
  if (outcome.state.empty() && context.warningPending) outcome.state = context.warningState;
  return outcome;
}

// Copies the bytes out because the buffer need not be aligned for T. T must be trivially copyable
// and no larger than the 32-byte buffer.
template <typename T>
T As(const Outcome& outcome) {
  T value;
  std::memcpy(&value, outcome.buffer, sizeof value);
  return value;
}

TEST(ConverterTest, RefusedPairs) {
  // An unknown target writes nothing; a known target of a refused pair stores its size first.
  for (const int cType : {SQL_C_DEFAULT, 1234}) {
    const Outcome outcome = Read(std::int32_t{1}, static_cast<std::int16_t>(cType));
    EXPECT_EQ(outcome.state, "07006") << cType;
    EXPECT_EQ(outcome.indicator, kUntouched) << cType;
  }
  // The size of DATE_STRUCT, three 16-bit fields, is reported although the pair is refused and the
  // buffer keeps its fill.
  const Outcome date = Read(std::int32_t{1}, SQL_C_TYPE_DATE);
  EXPECT_EQ(date.state, "07006");
  EXPECT_EQ(date.indicator, 6);
  EXPECT_EQ(date.buffer[0], 0xAA);
  EXPECT_EQ(Read(SQLGUID{}, SQL_C_SLONG).indicator, 4);
  EXPECT_EQ(Read(DATE_STRUCT{2020, 1, 2}, SQL_C_TYPE_TIME).state, "07006");
  EXPECT_EQ(Read(SQL_INTERVAL_STRUCT{}, SQL_C_SLONG).state, "07006");
  try {
    // Outcome keeps the state but not the message, so this check catches the exception itself.
    ConversionContext context;
    context.targetType = SQL_C_DEFAULT;
    ConvertData(std::int32_t{1}, context);
    FAIL();
  } catch (const SqlException& error) {
    EXPECT_STREQ(error.what(), "Data conversion not supported.");
  }
}

TEST(ConverterTest, FixedSizeTargets) {
  // 300 is past the 127 that a signed byte holds: the indicator still gets the size, 1, but the
  // buffer is not written.
  const Outcome overflow = Read(std::int16_t{300}, SQL_C_STINYINT);
  EXPECT_EQ(overflow.state, "22003");
  EXPECT_EQ(overflow.indicator, 1);
  EXPECT_EQ(overflow.buffer[0], 0xAA);

  EXPECT_EQ(As<std::uint8_t>(Read(std::uint8_t{1}, SQL_C_BIT)), 1);
  EXPECT_EQ(Read(std::uint8_t{2}, SQL_C_BIT).state, "22003");
  // An integer 2 is refused for a bit, while a fraction is cut: 0.5 gives 0 and 1.5 gives 1, with
  // 01S07 for the lost half.
  const Outcome half = Read(0.5f, SQL_C_BIT);
  EXPECT_EQ(half.result, 1);
  EXPECT_EQ(half.state, "01S07");
  EXPECT_EQ(As<std::uint8_t>(half), 0);
  EXPECT_EQ(As<std::uint8_t>(Read(1.5f, SQL_C_BIT)), 1);

  SQL_NUMERIC_STRUCT five{};
  // val holds the magnitude with its lowest byte first and sign 1 means positive, so this is 5
  // with scale 0.
  five.precision = 38;
  five.sign = 1;
  five.val[0] = 5;
  // Unlike the integer 2 above, a nonzero numeric becomes 1 with no error or warning.
  const Outcome bit = Read(five, SQL_C_BIT);
  EXPECT_EQ(bit.result, 0);
  EXPECT_EQ(As<std::uint8_t>(bit), 1);
  const Outcome copied = Read(five, SQL_C_NUMERIC);
  EXPECT_EQ(std::memcmp(copied.buffer, &five, sizeof five), 0);
  // Three one-byte fields and the 16 bytes of val make 19.
  EXPECT_EQ(copied.indicator, 19);

  ConversionContext ardType;
  ardType.precision = 10;
  ardType.scale = 2;
  // A bit sets its own precision 1 and scale 0; the 10 and 2 asked for in the context are not
  // used.
  const auto boolNumeric = As<SQL_NUMERIC_STRUCT>(Read(BitValue{1}, SQL_C_NUMERIC, ardType));
  EXPECT_EQ(boolNumeric.precision, 1);
  EXPECT_EQ(boolNumeric.scale, 0);
  EXPECT_EQ(boolNumeric.val[0], 1);
  EXPECT_EQ(As<double>(Read(BitValue{1}, SQL_C_DOUBLE)), 1.0);

  EXPECT_EQ(As<double>(Read(std::string("  1.5  "), SQL_C_DOUBLE)), 1.5);
  EXPECT_EQ(Read(std::string("1.5x"), SQL_C_DOUBLE).state, "22018");
  EXPECT_EQ(As<std::int32_t>(Read(std::string(" 42 "), SQL_C_SLONG)), 42);
  // A double cannot hold 2^64 - 1; the value and the literal both round to 2^64.
  EXPECT_EQ(As<double>(Read(std::uint64_t{UINT64_MAX}, SQL_C_DOUBLE)), 18446744073709551615.0);

  SQLGUID guid{0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  const Outcome sameGuid = Read(guid, SQL_C_GUID);
  EXPECT_EQ(std::memcmp(sameGuid.buffer, &guid, sizeof guid), 0);
  EXPECT_EQ(sameGuid.result, 0);

  // A null buffer still runs the conversion and reports the size.
  DataColumn column;
  column.value = std::int16_t{-5};
  column.hasValue = true;
  // Read supplies a buffer each time, so this context is filled by hand.
  ConversionContext noBuffer;
  noBuffer.targetType = SQL_C_SSHORT;
  std::int64_t indicator = 0;
  noBuffer.lengthIndicator = &indicator;
  EXPECT_EQ(column.GetData(noBuffer), 0);
  EXPECT_EQ(indicator, 2);
}

TEST(ConverterTest, BytesAsFixedSizeValues) {
  // The bytes are taken in memory order, so on a little-endian machine the first one, 01, ends up
  // lowest.
  const Outcome four = Read(ByteString{std::string("\x01\x02\x03\x04", 4)}, SQL_C_SLONG);
  EXPECT_EQ(As<std::int32_t>(four), 0x04030201);
  // One size is too short and one too long for four bytes. Zero bytes would fit as a number, so it
  // is the size that is refused.
  for (const std::size_t size : {3u, 8u}) {
    try {
      ConversionContext context;
      context.targetType = SQL_C_SLONG;
      ConvertData(ByteString{std::string(size, '\0')}, context);
      ADD_FAILURE() << size;
    } catch (const SqlException& error) {
      EXPECT_EQ(error.GetSqlState(), "22003");
      EXPECT_STREQ(error.what(), "Binary size doesn't match type size.");
    }
  }
}

TEST(ConverterTest, DatesTimesAndIntervals) {
  ConversionContext threeDigits;
  threeDigits.precision = 3;
  const Outcome timestamp =
      Read(std::string("2020-01-02 10:00:00.123456789"), SQL_C_TYPE_TIMESTAMP, threeDigits);
  // Precision 3 keeps .123 of the nine digits; fraction still counts billionths, hence 123000000.
  EXPECT_EQ(timestamp.result, 1);
  EXPECT_EQ(timestamp.state, "01S07");
  EXPECT_EQ(As<TIMESTAMP_STRUCT>(timestamp).fraction, 123000000u);
  EXPECT_EQ(timestamp.indicator, 16);

  // This is 15 November 2023, 10:13:20 UTC. Mid-month, a time zone can shift the day but not the
  // month or year, so the day is not checked.
  const auto now = std::chrono::system_clock::from_time_t(1700000000 + 12 * 3600);
  struct FixedClock : quarlo::platform::Clock {
    std::chrono::system_clock::time_point at;
    std::chrono::system_clock::time_point Now() const override { return at; }
    std::chrono::steady_clock::time_point SteadyNow() const override { return {}; }
    void SleepFor(std::chrono::milliseconds) override {}
  } clock;
  clock.at = now;
  // A time has no date of its own and the conversion takes the current one, so the clock must be
  // fixed before the read.
  quarlo::platform::ScopedClockOverride scoped(clock);
  const auto fromTime = As<TIMESTAMP_STRUCT>(Read(TimeValue{10, 20, 30, 5}, SQL_C_TYPE_TIMESTAMP));
  EXPECT_EQ(fromTime.year, 2023);
  EXPECT_EQ(fromTime.month, 11);
  EXPECT_EQ(fromTime.hour, 10);
  EXPECT_EQ(fromTime.fraction, 0u);

  // A single nanosecond past midnight is enough for the 01S07 warning.
  const Outcome date = Read(TIMESTAMP_STRUCT{2020, 1, 2, 0, 0, 0, 1}, SQL_C_TYPE_DATE);
  EXPECT_EQ(date.state, "01S07");
  EXPECT_EQ(As<DATE_STRUCT>(date).day, 2);
  EXPECT_EQ(As<TIME_STRUCT>(Read(std::string("10:20:30"), SQL_C_TYPE_TIME)).minute, 20);

  const Outcome interval = Read(DecimalText{"2.5"}, SQL_C_INTERVAL_DAY);
  EXPECT_EQ(interval.result, 1);
  EXPECT_EQ(As<SQL_INTERVAL_STRUCT>(interval).intval.day_second.day, 2u);
  // The trailing space is refused here, though text read into a double above may have spaces
  // around it.
  EXPECT_EQ(Read(DecimalText{"2.5 "}, SQL_C_INTERVAL_DAY).state, "22018");
  EXPECT_EQ(As<SQL_INTERVAL_STRUCT>(Read(std::int32_t{-5}, SQL_C_INTERVAL_DAY)).interval_sign,
            SQL_TRUE);
  // Two days and three hours make 2 * 24 + 3 = 51 hours.
  const auto hours =
      As<SQL_INTERVAL_STRUCT>(Read(std::string("2 03:04:05.5"), SQL_C_INTERVAL_HOUR));
  EXPECT_EQ(hours.intval.day_second.hour, 51u);
}

TEST(ConverterTest, DaySecondIntoEachMultiFieldInterval) {
  SQL_INTERVAL_STRUCT source{};
  source.interval_type = SQL_IS_DAY_TO_SECOND;
  // One day and 2 hours become 26 hours, and with the 3 minutes 26 * 60 + 3 = 1563 minutes.
  source.intval.day_second = {1, 2, 3, 4, 500000};
  // The leading field takes the fields above it; fields below the last are cut with 01S07.
  const struct {
    std::int16_t cType;
    SQL_DAY_SECOND_STRUCT fields;
    const char* state;
  } cases[] = {
      {SQL_C_INTERVAL_DAY_TO_HOUR, {1, 2, 0, 0, 0}, "01S07"},
      {SQL_C_INTERVAL_DAY_TO_MINUTE, {1, 2, 3, 0, 0}, "01S07"},
      {SQL_C_INTERVAL_HOUR_TO_MINUTE, {0, 26, 3, 0, 0}, "01S07"},
      {SQL_C_INTERVAL_HOUR_TO_SECOND, {0, 26, 3, 4, 500000}, ""},
      {SQL_C_INTERVAL_MINUTE_TO_SECOND, {0, 0, 1563, 4, 500000}, ""},
  };
  for (const auto& c : cases) {
    ConversionContext context;
    context.fractionPrecision = 6;
    const Outcome outcome = Read(source, c.cType, context);
    EXPECT_EQ(outcome.state, c.state) << c.cType;
    const auto interval = As<SQL_INTERVAL_STRUCT>(outcome);
    // The C type codes of intervals lie 100 above the matching SQL_IS_ codes.
    EXPECT_EQ(interval.interval_type, c.cType - 100) << c.cType;
    const SQL_DAY_SECOND_STRUCT& got = interval.intval.day_second;
    // The C struct has no equality operator, so the five fields are compared as arrays.
    EXPECT_EQ((std::array<SQLUINTEGER, 5>{got.day, got.hour, got.minute, got.second, got.fraction}),
              (std::array<SQLUINTEGER, 5>{c.fields.day, c.fields.hour, c.fields.minute,
                                          c.fields.second, c.fields.fraction}))
        << c.cType;
  }
}

}  // namespace

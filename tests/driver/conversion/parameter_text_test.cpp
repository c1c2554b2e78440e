/*
 * Pins down the text that ToString and NumericStructToString write for C values, from integers and
 * floats to intervals and SQL_NUMERIC_STRUCT. The Text helper gives each conversion a fresh
 * ConversionContext, so no case inherits state from another, and the interval cases pass in the
 * source type and fraction precision they depend on. Values that must be refused go through
 * SqlStateOf, which turns the thrown error into its SQLSTATE. The locale case alters process-wide
 * state and restores it before asserting.
 */
#include "driver/conversion/parameter_text.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <clocale>
#include <string>

#include "conversion_test_support.h"

namespace {

template <typename Value>
std::string Text(const Value& value, std::int16_t sourceType = 0,
                 std::int16_t fractionPrecision = 6) {
  ConversionContext context;
  context.sourceType = sourceType;
  context.fractionPrecision = fractionPrecision;
  std::string out;
  ToString(value, out, context);
  return out;
}

TEST(ParameterTextTest, Numbers) {
  EXPECT_EQ(Text(std::int8_t{-128}), "-128");
  EXPECT_EQ(Text(std::uint8_t{255}), "255");
  EXPECT_EQ(Text(std::int64_t{INT64_MIN}), "-9223372036854775808");
  EXPECT_EQ(Text(std::uint64_t{UINT64_MAX}), "18446744073709551615");
  // A float is written with the digits it needs as a float; widened to double first, 0.1f would
  // come out as 0.10000000149011612.
  EXPECT_EQ(Text(0.1f), "0.1");
  EXPECT_EQ(Text(3.14f), "3.14");
  EXPECT_EQ(Text(1.2345678e-05f), "1.2345678e-05");
  EXPECT_EQ(Text(0.1), "0.1");
  EXPECT_EQ(Text(1.0 / 3), "0.3333333333333333");
  EXPECT_EQ(Text(1e21), "1e+21");
  EXPECT_EQ(Text(100.0), "100");
}

TEST(ParameterTextTest, NumbersUseADecimalPointUnderACommaLocale) {
  // Copied into a string because a later setlocale call may overwrite the storage behind the
  // returned pointer.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_ALL, "de_DE.utf8") == nullptr) {
    GTEST_SKIP() << "no comma-decimal locale installed";
  }
  const std::string single = Text(2.5f);
  const std::string dbl = Text(0.25);
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(single, "2.5");
  EXPECT_EQ(dbl, "0.25");
}

TEST(ParameterTextTest, DatesTimesAndTimestamps) {
  EXPECT_EQ(Text(DATE_STRUCT{2024, 1, 5}), "2024-01-05");
  // The fraction counts nanoseconds, so 5000000 is .005. A time shows three digits even for zero,
  // while a timestamp drops a zero fraction.
  EXPECT_EQ(Text(TimeValue{1, 2, 3, 5000000}), "01:02:03.005");
  EXPECT_EQ(Text(TimeValue{23, 59, 59, 0}), "23:59:59.000");
  EXPECT_EQ(Text(TIMESTAMP_STRUCT{2024, 1, 5, 7, 8, 9, 0}), "2024-01-05 07:08:09");
  EXPECT_EQ(Text(TIMESTAMP_STRUCT{2024, 1, 5, 7, 8, 9, 123456789}), "2024-01-05 07:08:09.123");
  // One nanosecond is not zero, so the fraction is written, but cut to milliseconds it reads .000.
  EXPECT_EQ(Text(TIMESTAMP_STRUCT{2024, 1, 5, 7, 8, 9, 1}), "2024-01-05 07:08:09.000");
  EXPECT_EQ(Text(TIMESTAMP_STRUCT{1, 12, 31, 0, 0, 0, 0}), "0001-12-31 00:00:00");
  // Years that four digits cannot state are refused, never written cut.
  for (SQLSMALLINT year : {0, -1, 10000, 12345}) {
    EXPECT_EQ(SqlStateOf([&] { Text(TIMESTAMP_STRUCT{year, 1, 1, 0, 0, 0, 0}); }), "22008");
    EXPECT_EQ(SqlStateOf([&] { Text(DATE_STRUCT{year, 1, 1}); }), "22008");
  }
}

TEST(ParameterTextTest, GuidAndIntervals) {
  SQLGUID guid{0x1234ABCD, 0x1, 0xAB, {1, 2, 3, 4, 5, 6, 7, 8}};
  // Each group is zero-padded upper-case hex, and the first two bytes of the last array form the
  // fourth group.
  EXPECT_EQ(Text(guid), "1234ABCD-0001-00AB-0102-030405060708");

  SQL_INTERVAL_STRUCT yearMonth{};
  yearMonth.interval_type = SQL_IS_YEAR_TO_MONTH;
  yearMonth.intval.year_month = {1, 2};
  EXPECT_EQ(Text(yearMonth, SQL_INTERVAL_YEAR_TO_MONTH), "1-2");
  yearMonth.interval_sign = SQL_TRUE;
  EXPECT_EQ(Text(yearMonth, SQL_INTERVAL_YEAR_TO_MONTH), "-1-2");

  SQL_INTERVAL_STRUCT daySecond{};
  daySecond.interval_type = SQL_IS_DAY_TO_SECOND;
  daySecond.intval.day_second = {3, 4, 5, 6, 7};
  // The fraction is a count in units of the given precision: 7 is .000007 at six digits and .007
  // at three.
  EXPECT_EQ(Text(daySecond, SQL_INTERVAL_DAY_TO_SECOND, 6), "3 04:05:06.000007");
  EXPECT_EQ(Text(daySecond, SQL_INTERVAL_DAY_TO_SECOND, 3), "3 04:05:06.007");
  // The other kinds write their own fields; a type that is no interval writes nothing.
  EXPECT_EQ(Text(daySecond, SQL_INTERVAL_DAY_TO_HOUR), "3 04");
  // The source type picks the fields, although interval_type still says day to second. The leading
  // field is not padded.
  EXPECT_EQ(Text(daySecond, SQL_INTERVAL_MINUTE_TO_SECOND, 3), "5:06.007");
  EXPECT_EQ(Text(daySecond, SQL_VARCHAR), "");
  // "3 04:05:06." takes 11 characters, so 20 fraction digits are written, not the 40 asked for.
  EXPECT_EQ(Text(daySecond, SQL_INTERVAL_DAY_TO_SECOND, 40).size(), 31u);
}

SQL_NUMERIC_STRUCT TextNumeric(int precision, int scale, int sign, unsigned long long mantissa) {
  SQL_NUMERIC_STRUCT numeric{};
  numeric.precision = static_cast<SQLCHAR>(precision);
  numeric.scale = static_cast<SQLSCHAR>(scale);
  numeric.sign = static_cast<SQLCHAR>(sign);
  // The mantissa is stored lowest byte first: 12345 is 0x3039, so val[0] is 0x39 and val[1] is
  // 0x30.
  for (int i = 0; i < 8; ++i) numeric.val[i] = static_cast<SQLCHAR>(mantissa >> (8 * i));
  return numeric;
}

TEST(NumericStructToStringTest, WritesTheExactValue) {
  struct Case {
    SQL_NUMERIC_STRUCT numeric;
    const char* text;
  };
  const Case cases[] = {
      {TextNumeric(5, 2, 1, 12345), "123.45"},
      {TextNumeric(5, 2, 1, 5), "0.05"},
      {TextNumeric(5, 2, 0, 0), "-0.00"},
      {TextNumeric(38, 0, 1, 0), "0"},
      {TextNumeric(38, 3, 1, 5), "0.005"},
      // Applications commonly leave the precision byte 0: the mantissa and scale still count.
      {TextNumeric(0, 2, 1, 1250), "12.50"},
      {TextNumeric(0, 0, 1, 12345), "12345"},
      {TextNumeric(2, 0, 1, 12345), "12345"},
      {TextNumeric(10, -3, 0, 12), "-12000"},
      {TextNumeric(10, -3, 1, 0), "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumericStructToString(c.numeric), c.text);

  // Sixteen 0xFF bytes make 2^128 - 1, which has 39 digits and is too large for 64-bit arithmetic.
  SQL_NUMERIC_STRUCT largest = TextNumeric(39, 0, 0, 0);
  for (SQLCHAR& byte : largest.val) byte = 0xFF;
  const SQL_NUMERIC_STRUCT before = largest;
  EXPECT_EQ(NumericStructToString(largest), "-340282366920938463463374607431768211455");
  EXPECT_EQ(std::string(Text(largest)), "-340282366920938463463374607431768211455");
  EXPECT_EQ(largest.val[15], before.val[15]);  // the caller's structure is untouched
}

}  // namespace

/*
 * Checks how numbers and text become SQL_INTERVAL_STRUCT values, directly and through DataColumn
 * cells. The target type in the context decides which fields are filled: larger units are carried
 * down into the leading field, and smaller ones that do not fit are cut with a warning and return
 * value 1. Failures are thrown, with 22015 for a leading field that overflows, 22018 for text that
 * is no such interval, and 07006 for a number aimed at several fields. IntervalContext builds the
 * context, and RuntimeErrorOf is used where the message matters too.
 */
#include "driver/conversion/interval_conversions.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "conversion_test_support.h"
#include "driver/conversion/column.h"

namespace {

// The defaults leave room for a large leading field and keep six fraction digits, so a test names
// only the limit it is about.
ConversionContext IntervalContext(std::int16_t cType, std::int16_t precision = 38,
                                  std::int16_t fractionPrecision = 6) {
  ConversionContext context;
  context.targetType = cType;
  context.precision = precision;
  context.fractionPrecision = fractionPrecision;
  return context;
}

// "<SQLSTATE>: <message>" of the failure.
std::string RuntimeErrorOf(const std::function<void()>& step) {
  // The state prefix appears only for a SqlException. Another runtime_error gives its bare
  // message, so an expected "07006: ..." also proves which kind of exception was thrown.
  try {
    step();
  } catch (const SqlException& error) {
    return error.GetSqlState() + ": " + error.what();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST(IntervalConversionsTest, NumbersIntoSingleFieldIntervals) {
  SQL_INTERVAL_STRUCT interval{};
  ConversionContext day = IntervalContext(SQL_C_INTERVAL_DAY);
  // The magnitude and the sign are kept apart: -5 becomes 5 days with interval_sign SQL_TRUE.
  EXPECT_EQ(ConvertFromArithmeticTypesToInterval(std::int64_t{-5}, interval, day), 0);
  EXPECT_EQ(interval.interval_type, SQL_IS_DAY);
  EXPECT_EQ(interval.interval_sign, SQL_TRUE);
  EXPECT_EQ(interval.intval.day_second.day, 5u);
  EXPECT_FALSE(day.warningPending);

  // Precision limits the digits of the leading field: 123 has three, so it fails with 2 and passes
  // with 3.
  ConversionContext hour2 = IntervalContext(SQL_C_INTERVAL_HOUR, 2);
  EXPECT_EQ(
      SqlStateOf([&] { ConvertFromArithmeticTypesToInterval(std::int64_t{123}, interval, hour2); }),
      "22015");
  ConversionContext hour3 = IntervalContext(SQL_C_INTERVAL_HOUR, 3);
  // Clearing the struct makes sure that the 123 below comes from this call.
  interval = {};
  ConvertFromArithmeticTypesToInterval(std::int64_t{123}, interval, hour3);
  EXPECT_EQ(interval.intval.day_second.hour, 123u);

  ConversionContext any = IntervalContext(SQL_C_INTERVAL_MINUTE);
  EXPECT_EQ(SqlStateOf([&] {
              // 4294967296 is 2^32, one more than the 32-bit field can hold; precision 38 alone
              // would let it through.
              ConvertFromArithmeticTypesToInterval(std::int64_t{4294967296}, interval, any);
            }),
            "22015");
  // NaN has no whole part to store and counts as an overflow of the field.
  EXPECT_EQ(SqlStateOf([&] { ConvertFromArithmeticTypesToInterval(std::nan(""), interval, any); }),
            "22015");
  ConversionContext days = IntervalContext(SQL_C_INTERVAL_DAY);
  EXPECT_EQ(SqlStateOf([&] {
              ConvertFromArithmeticTypesToInterval(std::int64_t{99999999999}, interval, days);
            }),
            "22015");
  interval = {};
  ConvertFromArithmeticTypesToInterval(std::uint64_t{7}, interval, any);
  EXPECT_EQ(interval.intval.day_second.minute, 7u);
  EXPECT_EQ(interval.interval_sign, SQL_FALSE);

  // A number fills one field: no multi-field interval.
  for (std::int16_t cType : {SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_C_INTERVAL_DAY_TO_HOUR,
                             SQL_C_INTERVAL_HOUR_TO_SECOND, SQL_C_INTERVAL_DAY_TO_SECOND}) {
    // The integer and the floating value are both tried, since neither may fill one of several
    // fields.
    ConversionContext several = IntervalContext(cType);
    EXPECT_EQ(RuntimeErrorOf([&] {
                ConvertFromArithmeticTypesToInterval(std::int64_t{7}, interval, several);
              }),
              "07006: Data conversion not supported.")
        << cType;
    EXPECT_EQ(SqlStateOf([&] { ConvertFromArithmeticTypesToInterval(7.5, interval, several); }),
              "07006")
        << cType;
  }
}

TEST(IntervalConversionsTest, FloatingIntoSecondsBuildsTheFraction) {
  struct Case {
    double value;
    std::int16_t cType;
    std::int16_t fractionPrecision;
    std::uint32_t leading;
    std::uint32_t fraction;
    bool warning;
  };
  // A day has no place for the .5, so it is lost with a warning. For seconds it is counted in
  // units of the last kept digit: 500000 with six digits, 500 with three, and lost with none.
  const Case cases[] = {
      {2.5, SQL_C_INTERVAL_DAY, 6, 2, 0, true},
      {2.5, SQL_C_INTERVAL_SECOND, 6, 2, 500000, false},
      {2.5, SQL_C_INTERVAL_SECOND, 0, 2, 0, true},
      {2.5, SQL_C_INTERVAL_SECOND, 3, 2, 500, false},
  };
  for (const Case& c : cases) {
    SQL_INTERVAL_STRUCT interval{};
    ConversionContext context = IntervalContext(c.cType, 38, c.fractionPrecision);
    ConvertFromArithmeticTypesToInterval(c.value, interval, context);
    const SQL_DAY_SECOND_STRUCT& ds = interval.intval.day_second;
    // The leading value sits in a different field for each of the two target types.
    EXPECT_EQ(c.cType == SQL_C_INTERVAL_DAY ? ds.day : ds.second, c.leading);
    EXPECT_EQ(ds.fraction, c.fraction) << c.fractionPrecision;
    EXPECT_EQ(context.warningPending, c.warning) << c.fractionPrecision;
  }
  // Single precision: 0.2345678f * 1e6f is not whole, 0.1f * 1e6f is.
  SQL_INTERVAL_STRUCT interval{};
  ConversionContext single = IntervalContext(SQL_C_INTERVAL_SECOND);
  ConvertFromArithmeticTypesToInterval(1.2345678f, interval, single);
  EXPECT_EQ(interval.intval.day_second.fraction, 234567u);
  EXPECT_TRUE(single.warningPending);
  // A new context, so the warning of the call before cannot be mistaken for one of this call.
  ConversionContext tenth = IntervalContext(SQL_C_INTERVAL_SECOND);
  ConvertFromArithmeticTypesToInterval(0.1f, interval, tenth);
  EXPECT_EQ(interval.intval.day_second.fraction, 100000u);
  EXPECT_FALSE(tenth.warningPending);
}

// Entries left out of fields are zero and are compared as well, so a case also checks that unused
// fields stay empty.
struct TextCase {
  const char* text;
  std::int16_t cType;
  std::int16_t fractionPrecision;
  std::uint32_t fields[5];  // year, month or day, hour, minute, second, fraction
  std::int16_t result;
};

TEST(IntervalConversionsTest, TextIntoIntervals) {
  // Worked values: 1-2 is 12 + 2 = 14 months; 2 03:04:05 is 172800 + 10800 + 240 + 5 = 183845
  // seconds; 50000 days are 1200000 hours. The result is 1 only when something nonzero is cut: 1-2
  // as years loses two months, 3-0 loses nothing. Likewise a seventh fraction digit of 7 warns and
  // a 0 does not, while a lone 1 in the tenth place still does.
  const TextCase cases[] = {
      {"1-2", SQL_C_INTERVAL_YEAR_TO_MONTH, 6, {1, 2}, 0},
      {"1-2", SQL_C_INTERVAL_MONTH, 6, {0, 14}, 0},
      {"1-2", SQL_C_INTERVAL_YEAR, 6, {1, 0}, 1},
      {"3-0", SQL_C_INTERVAL_YEAR, 6, {3, 0}, 0},
      {"2 03:04:05.5", SQL_C_INTERVAL_DAY_TO_SECOND, 6, {2, 3, 4, 5, 500000}, 0},
      {"2 03:04:05.5", SQL_C_INTERVAL_HOUR, 6, {0, 51}, 1},
      {"2 03:04:05.5", SQL_C_INTERVAL_SECOND, 6, {0, 0, 0, 183845, 500000}, 0},
      {"2 03:04:05.5", SQL_C_INTERVAL_SECOND, 3, {0, 0, 0, 183845, 500}, 0},
      {"1 02:03:04.1234567", SQL_C_INTERVAL_DAY_TO_SECOND, 6, {1, 2, 3, 4, 123456}, 1},
      {"1 02:03:04.1234560", SQL_C_INTERVAL_DAY_TO_SECOND, 6, {1, 2, 3, 4, 123456}, 0},
      {"1 02:03:04.0000000001", SQL_C_INTERVAL_DAY_TO_SECOND, 6, {1, 2, 3, 4, 0}, 1},
      {"1 02:03:04", SQL_C_INTERVAL_DAY_TO_SECOND, 6, {1, 2, 3, 4, 0}, 0},
      {"50000 00:00:00.0", SQL_C_INTERVAL_HOUR, 6, {0, 1200000}, 0},
      {"7", SQL_C_INTERVAL_DAY, 6, {7}, 0},
  };
  for (const TextCase& c : cases) {
    SQL_INTERVAL_STRUCT interval{};
    ConversionContext context = IntervalContext(c.cType, 38, c.fractionPrecision);
    EXPECT_EQ(ConvertTextToInterval(c.text, interval, context), c.result) << c.text;
    EXPECT_EQ(interval.interval_type, static_cast<SQLINTERVAL>(c.cType - 100)) << c.text;
    // intval is a union, so the member to read must match the family of the target type.
    if (c.cType == SQL_C_INTERVAL_YEAR_TO_MONTH || c.cType == SQL_C_INTERVAL_YEAR ||
        c.cType == SQL_C_INTERVAL_MONTH) {
      EXPECT_EQ(interval.intval.year_month.year, c.fields[0]) << c.text;
      EXPECT_EQ(interval.intval.year_month.month, c.fields[1]) << c.text;
    } else {
      const SQL_DAY_SECOND_STRUCT& ds = interval.intval.day_second;
      const std::uint32_t actual[5] = {ds.day, ds.hour, ds.minute, ds.second, ds.fraction};
      for (int i = 0; i < 5; ++i) EXPECT_EQ(actual[i], c.fields[i]) << c.text << " field " << i;
    }
  }

  SQL_INTERVAL_STRUCT negative{};
  ConversionContext context = IntervalContext(SQL_C_INTERVAL_YEAR_TO_MONTH);
  // With zero years the minus cannot live in the leading number, so the sign must be read on its
  // own.
  ConvertTextToInterval("-0-3", negative, context);
  EXPECT_EQ(negative.interval_sign, SQL_TRUE);
  EXPECT_EQ(negative.intval.year_month.month, 3u);
}

TEST(IntervalConversionsTest, TextRefusals) {
  SQL_INTERVAL_STRUCT interval{};
  ConversionContext second = IntervalContext(SQL_C_INTERVAL_SECOND);
  // 50000 days are 4320000000 seconds, more than the 4294967295 a 32-bit field holds. The same
  // text fits as hours in the test above.
  EXPECT_EQ(SqlStateOf([&] { ConvertTextToInterval("50000 00:00:00.0", interval, second); }),
            "22015");
  EXPECT_EQ(SqlStateOf([&] { ConvertTextToInterval("abc", interval, second); }), "22018");
  // The first lacks its seconds; the others have a stray letter after the fraction or after the
  // seconds.
  for (const char* bad : {"1 02:03", "1 02:03:04.5x", "1 02:03:04x"}) {
    EXPECT_EQ(SqlStateOf([&] { ConvertTextToInterval(bad, interval, second); }), "22018") << bad;
  }
  // Fields past their range, and a lone number for more than one field, are no interval text; a
  // leading field past 32 bits is one that overflows.
  const struct {
    const char* text;
    std::int16_t cType;
    const char* state;
  } refusals[] = {
      {"1-12", SQL_C_INTERVAL_YEAR_TO_MONTH, "22018"},
      {"1-13", SQL_C_INTERVAL_YEAR_TO_MONTH, "22018"},
      {"1-13", SQL_C_INTERVAL_MONTH, "22018"},
      {"5 24:00:00", SQL_C_INTERVAL_DAY_TO_SECOND, "22018"},
      {"5 25:00:00", SQL_C_INTERVAL_DAY_TO_SECOND, "22018"},
      {"5 10:60:00", SQL_C_INTERVAL_DAY_TO_SECOND, "22018"},
      {"5 10:00:60", SQL_C_INTERVAL_HOUR, "22018"},
      {"5", SQL_C_INTERVAL_DAY_TO_SECOND, "22018"},
      {"5", SQL_C_INTERVAL_YEAR_TO_MONTH, "22018"},
      {"99999999999", SQL_C_INTERVAL_DAY, "22015"},
      {"1-11", SQL_C_INTERVAL_YEAR_TO_MONTH, ""},
      {"5 23:59:59", SQL_C_INTERVAL_DAY_TO_SECOND, ""},
  };
  for (const auto& r : refusals) {
    ConversionContext context = IntervalContext(r.cType);
    EXPECT_EQ(SqlStateOf([&] { ConvertTextToInterval(r.text, interval, context); }), r.state)
        << r.text << " as " << r.cType;
  }
  // Well-formed text of the other family, year-month against day-time, is a different failure from
  // malformed text: HY000, not 22018.
  ConversionContext day = IntervalContext(SQL_C_INTERVAL_DAY);
  EXPECT_EQ(RuntimeErrorOf([&] { ConvertTextToInterval("1-2", interval, day); }),
            "HY000: Conversion is not supported!");
  ConversionContext month = IntervalContext(SQL_C_INTERVAL_MONTH);
  EXPECT_EQ(RuntimeErrorOf([&] { ConvertTextToInterval("1 00:00:00", interval, month); }),
            "HY000: Conversion is not supported!");
  // The message ends with the code of the refused target; SQL_C_SLONG is -16.
  ConversionContext notInterval = IntervalContext(SQL_C_SLONG);
  EXPECT_EQ(RuntimeErrorOf([&] { ConvertTextToInterval("1-2", interval, notInterval); }),
            "HY000: Not an interval type:-16");
}

TEST(IntervalConversionsTest, ServiceTextFillsIntervalCells) {
  DataColumn column;
  BuildDataColumn(column, SQL_INTERVAL_DAY_TO_SECOND, false);
  column.SetFromText("-1 02:03:04.5", true);
  // This refers into the column's own value, so it must not be used once the column is filled or
  // rebuilt below.
  const auto& interval = std::get<SQL_INTERVAL_STRUCT>(column.value);
  EXPECT_EQ(interval.interval_type, SQL_IS_DAY_TO_SECOND);
  EXPECT_EQ(interval.interval_sign, SQL_TRUE);
  EXPECT_EQ(interval.intval.day_second.day, 1u);
  EXPECT_EQ(interval.intval.day_second.fraction, 500000u);
  // A single number cannot fill a day-to-second cell, just as in the direct conversion.
  EXPECT_EQ(RuntimeErrorOf([&] { column.SetFromText("5", true); }),
            "22018: Invalid character value for cast specification.");

  BuildDataColumn(column, SQL_INTERVAL_YEAR_TO_MONTH, false);
  column.SetFromText("3-4", true);
  EXPECT_EQ(std::get<SQL_INTERVAL_STRUCT>(column.value).intval.year_month.month, 4u);
}

TEST(IntervalConversionsTest, AdjustsFractionDigits) {
  ConversionContext three = IntervalContext(SQL_C_INTERVAL_SECOND, 38, 3);
  // Of six digits three are kept: 123456 becomes 123, and the lost 456 sets the warning.
  EXPECT_EQ(AdjustFractionDigits(123456, 6, three), 123u);
  EXPECT_TRUE(three.warningPending);
  ConversionContext six = IntervalContext(SQL_C_INTERVAL_SECOND, 38, 9);  // capped at 6
  // One digit widened to six: .5 is 5 * 100000 = 500000, and nothing is lost.
  EXPECT_EQ(AdjustFractionDigits(5, 1, six), 500000u);
  EXPECT_FALSE(six.warningPending);
}

}  // namespace

/*
 * Checks which variant alternative a column gets for a type code, that building leaves a zero
 * value in it, and how null cells are read. BuildDataColumn picks the alternative, SetFromText
 * fills it or marks the cell null, and GetData delivers it through a ConversionContext. The null
 * tests call them in that order, since the later two work on the column the first one prepared.
 */
#include "driver/conversion/column.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <stdexcept>

namespace {

// index is the alternative's place in the column's variant. isCType matters because one code can
// mean two things: SQL_DECIMAL gives decimal text as an SQL type and a numeric structure as a C
// type.
struct BuildCase {
  std::int16_t code;
  bool isCType;
  std::size_t index;
};

TEST(BuildDataColumnTest, ChoosesTheAlternativeForEachTypeCode) {
  const BuildCase cases[] = {
      {SQL_DECIMAL, false, kDecimalTextValue},
      {SQL_DECIMAL, true, kNumericValue},
      {SQL_NUMERIC, false, kDecimalTextValue},
      {SQL_C_NUMERIC, true, kNumericValue},
      {SQL_INTEGER, false, kInt32Value},
      {SQL_C_SLONG, true, kInt32Value},
      {SQL_SMALLINT, false, kInt16Value},
      {SQL_C_SSHORT, true, kInt16Value},
      {SQL_FLOAT, false, kDoubleValue},
      {SQL_DOUBLE, false, kDoubleValue},
      {SQL_REAL, false, kFloatValue},
      {SQL_TYPE_DATE, false, kDateValue},
      {SQL_DATE, true, kDateValue},
      {SQL_TYPE_TIME, false, kTimeValue},
      {SQL_TYPE_TIMESTAMP, false, kTimestampValue},
      {SQL_TIMESTAMP, true, kTimestampValue},
      {SQL_C_UTINYINT, true, kUInt8Value},
      {SQL_C_UBIGINT, true, kUInt64Value},
      {SQL_C_STINYINT, true, kInt8Value},
      {SQL_TINYINT, false, kInt8Value},
      {SQL_C_SBIGINT, true, kInt64Value},
      {SQL_BIGINT, false, kInt64Value},
      {SQL_C_ULONG, true, kUInt32Value},
      {SQL_C_USHORT, true, kUInt16Value},
      {SQL_GUID, false, kGuidValue},
      {SQL_BIT, false, kBitValue},
      {SQL_BINARY, true, kBytesValue},
      {SQL_VARBINARY, false, kBytesValue},
      {SQL_INTERVAL_YEAR_TO_MONTH, false, kIntervalValue},
      {SQL_INTERVAL_DAY_TO_SECOND, true, kIntervalValue},
      // Everything else is text, binary long data and the other interval codes included.
      {SQL_LONGVARBINARY, false, kTextValue},
      {SQL_INTERVAL_DAY_TO_HOUR, false, kTextValue},
      {SQL_C_DEFAULT, true, kTextValue},
      {SQL_WVARCHAR, false, kTextValue},
      {SQL_VARCHAR, false, kTextValue},
      {12345, false, kTextValue},
  };
  for (const BuildCase& c : cases) {
    DataColumn column;
    // Starting from text makes the build deal with a value already there, not just an empty
    // column.
    column.value = std::string("previous");
    BuildDataColumn(column, c.code, c.isCType);
    EXPECT_EQ(column.value.index(), c.index) << "type code " << c.code << " C " << c.isCType;
  }
}

// As C types, all the codes in this range give an interval, while as an SQL type a code such as
// SQL_INTERVAL_DAY_TO_HOUR falls back to text.
TEST(BuildDataColumnTest, EveryIntervalCTypeGivesAnIntervalOfItsKind) {
  for (std::int16_t code = SQL_C_INTERVAL_YEAR; code <= SQL_C_INTERVAL_MINUTE_TO_SECOND; ++code) {
    DataColumn column;
    BuildDataColumn(column, code, true);
    ASSERT_EQ(column.value.index(), kIntervalValue) << code;
    // The C codes lie 100 above the interval kinds: SQL_C_INTERVAL_YEAR is 101 and SQL_IS_YEAR is
    // 1.
    EXPECT_EQ(std::get<SQL_INTERVAL_STRUCT>(column.value).interval_type, code - 100);
  }
}

TEST(BuildDataColumnTest, GivesAZeroValueAndReleasesTheOldOne) {
  DataColumn column;
  column.value = std::string(1000, 'x');  // heap text: a leak would show under the sanitizer
  column.hasValue = true;
  BuildDataColumn(column, SQL_INTEGER, false);
  EXPECT_EQ(std::get<std::int32_t>(column.value), 0);
  EXPECT_TRUE(column.hasValue);  // left alone

  // The next build chooses the alternative already held and must still clear the 7.
  std::get<std::int32_t>(column.value) = 7;
  BuildDataColumn(column, SQL_INTEGER, false);
  EXPECT_EQ(std::get<std::int32_t>(column.value), 0);

  BuildDataColumn(column, SQL_C_NUMERIC, true);
  // This reference points into the variant and must not be used after the next build, so its
  // checks come first and later values are fetched again.
  const auto& numeric = std::get<SQL_NUMERIC_STRUCT>(column.value);
  EXPECT_EQ(numeric.precision + numeric.scale + numeric.sign, 0);
  for (SQLCHAR byte : numeric.val) EXPECT_EQ(byte, 0);

  BuildDataColumn(column, SQL_INTERVAL_DAY_TO_SECOND, false);
  const auto& interval = std::get<SQL_INTERVAL_STRUCT>(column.value);
  EXPECT_EQ(interval.interval_type, SQL_IS_DAY_TO_SECOND);
  EXPECT_EQ(interval.intval.day_second.day + interval.intval.day_second.fraction, 0u);
  BuildDataColumn(column, SQL_INTERVAL_YEAR_TO_MONTH, false);
  EXPECT_EQ(std::get<SQL_INTERVAL_STRUCT>(column.value).interval_type, SQL_IS_YEAR_TO_MONTH);
}

TEST(DataColumnNullTest, WritesNullDataAndLeavesTheBufferAlone) {
  DataColumn column;
  BuildDataColumn(column, SQL_INTEGER, false);
  column.SetFromText("42", true);
  // The false flag makes the cell null without converting the text, which is no integer. 42 stays
  // in the variant, so only the null mark keeps GetData from delivering it.
  column.SetFromText("ignored", false);
  EXPECT_EQ(std::get<std::int32_t>(column.value), 42);  // the previous row's value stays hidden

  std::int32_t buffer = 99;
  std::int64_t indicator = 0;
  ConversionContext context;
  context.targetType = SQL_C_SLONG;
  context.buffer = &buffer;
  context.bufferLength = sizeof buffer;
  context.lengthIndicator = &indicator;
  // Starting from a nonzero offset reveals a null read that resets or advances the parts position.
  context.partsOffset = 5;
  EXPECT_EQ(column.GetData(context), SQL_SUCCESS);
  EXPECT_EQ(indicator, SQL_NULL_DATA);
  EXPECT_EQ(buffer, 99);
  EXPECT_EQ(context.partsOffset, 5u);
  EXPECT_FALSE(context.allDataReturned);
}

TEST(DataColumnNullTest, FailsWithoutAnIndicator) {
  DataColumn column;
  BuildDataColumn(column, SQL_VARCHAR, false);
  // Empty text with the false flag is a null, not an empty string.
  column.SetFromText("", false);
  char buffer[4] = "abc";
  // The context gets no lengthIndicator. A null can be reported only through one, so GetData has
  // to throw; a plain success would pass off the old buffer contents as data.
  ConversionContext context;
  context.targetType = SQL_C_CHAR;
  context.buffer = buffer;
  context.bufferLength = sizeof buffer;
  try {
    column.GetData(context);
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Indicator variable required but not supplied");
  }
  EXPECT_STREQ(buffer, "abc");
}

}  // namespace

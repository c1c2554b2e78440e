/*
 * Checks what conversions write to the log. One test runs conversions that must fail and searches
 * the log for their input and its length; the other reads one cell three times and counts the
 * lines that name the target type. Both run their conversions first and call Log() once
 * afterwards, so one captured text serves all the checks of a test.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <functional>
#include <string>
#include <vector>

#include "conversion_test_support.h"
#include "driver/conversion/binary_text.h"
#include "driver/conversion/character_conversions.h"
#include "driver/conversion/column.h"
#include "driver/conversion/date_time_conversions.h"
#include "driver/conversion/decimal_number.h"
#include "driver/conversion/interval_conversions.h"
#include "driver/conversion/number_text_readers.h"
#include "driver/driver.h"
#include "driver/odbc_handles/handle_test_support.h"

namespace {

// A cell or parameter may hold a password or a personal number: a failed conversion logs what
// went wrong, never the value.
class ConversionLogTest : public LoggedTest {};

// The seven texts differ in length (14, 17, 11, 15, 13, 9 and 12), so a line logged for one case
// cannot satisfy the length check of another. Keep the lengths distinct when adding a case.
TEST_F(ConversionLogTest, AFailedConversionLogsTheLengthOfTheTextButNeverTheText) {
  char small[4];
  std::int64_t indicator = 0;
  const struct {
    const char* what;
    std::string secret;
    std::function<void(const std::string&)> convert;
  } cases[] = {
      {"decimal", "Hunter2Decimal",
       [](const std::string& text) { DecimalNumber number(text); }},
      {"fraction digits", "1.Hunter2Fraction",
       [](const std::string& text) { GetStringFractionDigits(text); }},
      {"date", "Hunter2Date",
       [](const std::string& text) {
         DATE_STRUCT date{};
         ConversionContext context;
         ConvertFromStringToDate(text, date, context);
       }},
      {"interval", "Hunter2Interval",
       [](const std::string& text) {
         SQL_INTERVAL_STRUCT interval{};
         ConversionContext context;
         context.targetType = SQL_C_INTERVAL_DAY;
         ConvertTextToInterval(text, interval, context);
       }},
      {"binary", "Hunter2Binary",
       [](const std::string& text) {
         ByteString bytes;
         NormalizeBinaryText(text, bytes);
       }},
      {"odd binary", "abcdef012",
       [](const std::string& text) {
         // All nine characters are hex digits; only the odd count makes this text fail.
         ByteString bytes;
         NormalizeBinaryText(text, bytes);
       }},
      {"value text", "987654321012",
       [&](const std::string& text) {
         ConversionContext context;
         context.buffer = small;
         // Twelve digits do not fit in four bytes, and the case counts on that being an error, not
         // a warning.
         context.bufferLength = sizeof small;
         context.lengthIndicator = &indicator;
         DeliverValueText(text, false, context);
       }},
  };
  for (const auto& c : cases) {
    // The log checks below prove something only if the conversion really failed.
    EXPECT_NE(SqlStateOf([&] { c.convert(c.secret); }), "") << c.what;
  }
  const std::string log = Log();
  for (const auto& c : cases) {
    EXPECT_EQ(log.find(c.secret), std::string::npos) << c.what << " leaked into\n" << log;
    if (c.what == std::string("date")) continue;  // the date reader logs no line of its own
    // The space and the line break pin the number as the last word of its line: a line ending in
    // 114 does not match a length of 14.
    EXPECT_NE(log.find(" " + std::to_string(c.secret.size()) + "\n"), std::string::npos)
        << c.what << ": its length is not logged\n"
        << log;
  }
}

// A column read again with the same C type skips the choice of its converter, not the line.
TEST_F(ConversionLogTest, EveryReadOfACellLogsItsTargetTypeWhetherTheConverterIsKeptOrNot) {
  DataColumn cell;
  BuildDataColumn(cell, SQL_INTEGER, false);
  cell.SetFromText("7", true);
  // The first two reads share this cache; the third passes none.
  CellConverterCache converters;
  SQLINTEGER value = 0;
  std::int64_t indicator = 0;
  ConversionContext context;
  context.targetType = SQL_C_SLONG;
  context.buffer = &value;
  context.lengthIndicator = &indicator;
  ASSERT_EQ(cell.GetData(context, converters), 0);
  ASSERT_EQ(cell.GetData(context, converters), 0);
  ASSERT_EQ(cell.GetData(context), 0);
  EXPECT_EQ(value, 7);
  const std::string log = Log();
  std::vector<std::string> lines;
  for (size_t at = log.find("target_type:"); at != std::string::npos;
       at = log.find("target_type:", at + 1)) {
    // On the first line of the log rfind returns npos, and adding 1 wraps it to 0, the start of
    // the text.
    const size_t start = log.rfind('\n', at) + 1;
    lines.push_back(log.substr(start, log.find('\n', at) - start));
  }
  ASSERT_EQ(lines.size(), 3u) << log;
  for (const std::string& line : lines) {
    EXPECT_NE(line.find("Dispatch"), std::string::npos) << line;
    EXPECT_NE(line.find(std::to_string(SQL_C_SLONG)), std::string::npos) << line;
  }
}

}  // namespace

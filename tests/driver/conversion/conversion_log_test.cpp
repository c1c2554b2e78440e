#include <gtest/gtest.h>
#include <sqlext.h>

#include <functional>
#include <string>

#include "conversion_test_support.h"
#include "driver/conversion/binary_text.h"
#include "driver/conversion/character_conversions.h"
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
         ByteString bytes;
         NormalizeBinaryText(text, bytes);
       }},
      {"value text", "987654321012",
       [&](const std::string& text) {
         ConversionContext context;
         context.buffer = small;
         context.bufferLength = sizeof small;
         context.lengthIndicator = &indicator;
         DeliverValueText(text, false, context);
       }},
  };
  for (const auto& c : cases) {
    EXPECT_NE(SqlStateOf([&] { c.convert(c.secret); }), "") << c.what;
  }
  const std::string log = Log();
  for (const auto& c : cases) {
    EXPECT_EQ(log.find(c.secret), std::string::npos) << c.what << " leaked into\n" << log;
    if (c.what == std::string("date")) continue;  // the date reader logs no line of its own
    EXPECT_NE(log.find(" " + std::to_string(c.secret.size()) + "\n"), std::string::npos)
        << c.what << ": its length is not logged\n"
        << log;
  }
}

}  // namespace

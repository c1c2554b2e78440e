// Cells filled from the service's text as a fetch fills them: values the readers must take
// (subnormal numbers, time fractions) and texts a cell cannot read as its type, which only reads
// as that type fail.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "conversion_test_support.h"
#include "driver/conversion/column.h"

namespace {

// The cell as narrow text into a buffer of `size` bytes: the text, or "<SQLSTATE>".
std::string CharText(const DataColumn& cell, std::int64_t size = 64) {
  std::vector<char> buffer(static_cast<size_t>(size), '\0');
  SQLLEN length = 0;
  ConversionContext context;
  context.targetType = SQL_C_CHAR;
  context.buffer = buffer.data();
  context.bufferLength = size;
  context.lengthIndicator = &length;
  const std::string state = SqlStateOf([&] { cell.GetData(context); });
  return state.empty() ? std::string(buffer.data()) : "<" + state + ">";
}

TEST(ServiceTextFillTest, SubnormalNumbersReadAsTheirValues) {
  for (const char* text : {"5e-324", "-1.5e-310", "2.225073858507201e-308", "4.9e-324"}) {
    SCOPED_TRACE(text);
    DataColumn cell;
    BuildDataColumn(cell, SQL_DOUBLE, false);
    ASSERT_EQ(SqlStateOf([&] { cell.SetFromText(text, true); }), "");
    EXPECT_EQ(std::get<double>(cell.value), std::strtod(text, nullptr));
    EXPECT_NE(std::get<double>(cell.value), 0.0);
  }
  DataColumn real;
  BuildDataColumn(real, SQL_REAL, false);
  ASSERT_EQ(SqlStateOf([&] { real.SetFromText("1e-40", true); }), "");
  EXPECT_EQ(std::get<float>(real.value), std::strtof("1e-40", nullptr));
  // A value the type cannot hold at all is still out of range.
  for (const char* text : {"1e-400", "1e400"}) {
    DataColumn cell;
    BuildDataColumn(cell, SQL_DOUBLE, false);
    EXPECT_EQ(SqlStateOf([&] { cell.SetFromText(text, true); }), "22003") << text;
  }
}

TEST(ServiceTextFillTest, TimeTextKeepsTheServicesFraction) {
  const struct {
    const char* service;
    const char* text;
  } cases[] = {
      {"23:59:59.999", "23:59:59.999"},
      {"10:20:30.123456", "10:20:30.123456"},
      {"10:20:30.5", "10:20:30.500"},
      {"10:20:30", "10:20:30.000"},
      {"00:00:00.000000001", "00:00:00.000000001"},
  };
  DataColumn cell;
  BuildDataColumn(cell, SQL_TYPE_TIME, false);
  for (const auto& c : cases) {
    cell.FillFromServiceText(c.service, true);
    EXPECT_EQ(CharText(cell), c.text) << c.service;
  }
}

// What a cell of each type does with a text it cannot read: the fill succeeds, the text comes
// back to character targets, and every other target gets the read's failure.
TEST(ServiceTextFillTest, AnUnreadableTextFailsOnlyReadsAsTheCellsType) {
  const struct {
    std::int16_t sqlType;
    const char* text;
    const char* state;
  } cases[] = {
      {SQL_TYPE_DATE, "2023-02-29", "22018"},
      {SQL_TYPE_DATE, "yesterday", "22018"},
      {SQL_INTEGER, "twelve", "22018"},
      {SQL_INTEGER, "99999999999", "22003"},
      {SQL_BIGINT, "", "22018"},
      {SQL_DOUBLE, "1e400", "22003"},
      {SQL_TYPE_TIMESTAMP, "2024-01-02T10:11:12", "22018"},
      {SQL_TYPE_TIME, "noon", "22018"},
      {SQL_GUID, "not a guid", "22018"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DataColumn strict;
    BuildDataColumn(strict, c.sqlType, false);
    const std::string readState = SqlStateOf([&] { strict.SetFromText(c.text, true); });
    EXPECT_EQ(readState, c.state);
    ASSERT_FALSE(readState.empty()) << "the text is readable";

    DataColumn cell;
    BuildDataColumn(cell, c.sqlType, false);
    ASSERT_EQ(SqlStateOf([&] { cell.FillFromServiceText(c.text, true); }), "");
    EXPECT_TRUE(cell.hasValue && cell.unreadable);
    EXPECT_EQ(CharText(cell), c.text);
    // Cut as text is cut, with its warning.
    if (std::strlen(c.text) > 3) {
      EXPECT_EQ(CharText(cell, 4), std::string(c.text, 3));
    }

    char16_t wide[32] = {};
    SQLLEN length = 0;
    ConversionContext context;
    context.targetType = SQL_C_WCHAR;
    context.buffer = wide;
    context.bufferLength = sizeof wide;
    context.lengthIndicator = &length;
    ASSERT_EQ(SqlStateOf([&] { cell.GetData(context); }), "");
    EXPECT_EQ(std::u16string(wide), std::u16string(c.text, c.text + std::strlen(c.text)));

    for (const std::int16_t target : {SQL_C_SLONG, SQL_C_DOUBLE, SQL_C_TYPE_DATE, SQL_C_BINARY}) {
      unsigned char bytes[64] = {};
      ConversionContext typed;
      typed.targetType = target;
      typed.buffer = bytes;
      typed.bufferLength = sizeof bytes;
      typed.lengthIndicator = &length;
      EXPECT_EQ(SqlStateOf([&] { cell.GetData(typed); }), readState) << "target " << target;
    }
  }
}

TEST(ServiceTextFillTest, TheNextRowsTextMakesTheCellReadableAgain) {
  DataColumn cell;
  BuildDataColumn(cell, SQL_INTEGER, false);
  cell.FillFromServiceText("x", true);
  ASSERT_TRUE(cell.unreadable);
  cell.FillFromServiceText("", false);
  EXPECT_FALSE(cell.hasValue || cell.unreadable);
  cell.FillFromServiceText("y", true);
  cell.FillFromServiceText("42", true);
  EXPECT_FALSE(cell.unreadable);
  EXPECT_EQ(CharText(cell), "42");
  // A copy keeps its own text.
  cell.FillFromServiceText("first", true);
  DataColumn copy = cell;
  cell.FillFromServiceText("second", true);
  EXPECT_EQ(CharText(copy), "first");
  EXPECT_EQ(CharText(cell), "second");
}

}  // namespace

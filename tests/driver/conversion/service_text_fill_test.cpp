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

// The cell read in parts into buffers of `size` bytes, as SQLGetData reads it until a part is not
// cut: the parts joined by "|", a cut part marked "~", a failure as "<SQLSTATE>".
std::string PartsOf(const DataColumn& cell, std::int16_t target, std::int64_t size) {
  std::vector<char> buffer(static_cast<size_t>(size), '\0');
  SQLLEN length = 0;
  ConversionContext context;
  context.targetType = target;
  context.buffer = buffer.data();
  context.bufferLength = size;
  context.lengthIndicator = &length;
  context.partsEnabled = true;
  std::string parts;
  for (int call = 0; call < 50; ++call) {
    context.warningPending = false;
    context.allDataReturned = false;
    std::int16_t rc = 0;
    const std::string state = SqlStateOf([&] { rc = cell.GetData(context); });
    if (!state.empty()) return parts + "<" + state + ">";
    if (call > 0) parts += "|";
    if (target == SQL_C_WCHAR) {
      for (std::size_t i = 0; i + 1 < buffer.size() && (buffer[i] != 0 || buffer[i + 1] != 0);
           i += 2) {
        parts += buffer[i];
      }
    } else {
      parts += buffer.data();
    }
    if (rc != SQL_SUCCESS_WITH_INFO) return parts;
    EXPECT_STREQ(context.warningState, "01004");
    parts += "~";
  }
  return parts + "<endless>";
}

// The cell as narrow text, read whole: the text, or "<SQLSTATE>".
std::string CharText(const DataColumn& cell) { return PartsOf(cell, SQL_C_CHAR, 64); }

// Read as text, the text of a value goes by its type's rule (sql-to-c-*.md): cut only in its
// fraction, with 01004, and the rest in further parts; cut before it, 22003. An unreadable text
// follows the same rule.
TEST(ServiceTextFillTest, TextInPartsFollowsItsTypesRule) {
  const struct {
    std::int16_t sqlType;
    const char* text;
    std::int16_t target;
    std::int64_t size;
    const char* parts;
  } cases[] = {
      {SQL_INTEGER, "1.5", SQL_C_CHAR, 2, "1~|.~|5"},
      {SQL_INTEGER, "1.5", SQL_C_CHAR, 4, "1.5"},
      {SQL_INTEGER, "1.5", SQL_C_WCHAR, 4, "1~|.~|5"},
      {SQL_INTEGER, "1.5", SQL_C_CHAR, 1, "<22003>"},
      {SQL_INTEGER, "1e3", SQL_C_CHAR, 3, "<22003>"},
      {SQL_INTEGER, "0x10", SQL_C_CHAR, 4, "<22003>"},
      {SQL_TYPE_DATE, "2023-02-29", SQL_C_CHAR, 5, "<22003>"},
      {SQL_TYPE_DATE, "2023-02-29", SQL_C_CHAR, 10, "<22003>"},
      {SQL_TYPE_DATE, "2023-02-29", SQL_C_WCHAR, 20, "<22003>"},
      {SQL_TYPE_DATE, "2023-02-29", SQL_C_CHAR, 11, "2023-02-29"},
      {SQL_TYPE_TIMESTAMP, "2024-01-02T10:11:12.25", SQL_C_CHAR, 20, "2024-01-02T10:11:12~|.25"},
      {SQL_TYPE_TIMESTAMP, "2024-01-02T10:11:12.25", SQL_C_CHAR, 19, "<22003>"},
      {SQL_VARBINARY, "zz", SQL_C_CHAR, 2, "z~|z"},
      // Readable values.
      {SQL_DOUBLE, "1.25", SQL_C_CHAR, 3, "1.~|25"},
      {SQL_DOUBLE, "125.5", SQL_C_CHAR, 3, "<22003>"},
      {SQL_TYPE_DATE, "2023-02-28", SQL_C_CHAR, 10, "<22003>"},
      {SQL_TYPE_TIMESTAMP, "2024-01-02 10:11:12.123456789", SQL_C_CHAR, 20,
       "2024-01-02 10:11:12~|.123456789"},
      {SQL_TYPE_TIMESTAMP, "2024-01-02 10:11:12.123456789", SQL_C_CHAR, 19, "<22003>"},
      {SQL_TYPE_TIME, "10:11:12.5", SQL_C_CHAR, 10, "10:11:12.~|500"},
      {SQL_TYPE_TIME, "10:11:12.5", SQL_C_CHAR, 8, "<22003>"},
      {SQL_DECIMAL, "12.345", SQL_C_CHAR, 4, "12.~|345"},
  };
  for (const auto& c : cases) {
    DataColumn cell;
    BuildDataColumn(cell, c.sqlType, false);
    cell.FillFromServiceText(c.text, true);
    EXPECT_EQ(PartsOf(cell, c.target, c.size), c.parts)
        << c.sqlType << " '" << c.text << "' into " << c.size << " bytes of " << c.target;
  }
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

// As a time's: the milliseconds, and every further digit the service sent; the struct gets the
// same fraction.
TEST(ServiceTextFillTest, TimestampTextKeepsTheServicesFraction) {
  const struct {
    const char* service;
    const char* text;
    SQLUINTEGER fraction;
  } cases[] = {
      {"2024-01-02 10:20:30.123456789", "2024-01-02 10:20:30.123456789", 123456789},
      {"2024-01-02 10:20:30.000001", "2024-01-02 10:20:30.000001", 1000},
      {"2024-01-02 10:20:30.5", "2024-01-02 10:20:30.500", 500000000},
      {"2024-01-02 10:20:30.123", "2024-01-02 10:20:30.123", 123000000},
      {"2024-01-02 10:20:30", "2024-01-02 10:20:30", 0},
  };
  DataColumn cell;
  BuildDataColumn(cell, SQL_TYPE_TIMESTAMP, false);
  for (const auto& c : cases) {
    cell.FillFromServiceText(c.service, true);
    EXPECT_EQ(CharText(cell), c.text) << c.service;
    TIMESTAMP_STRUCT typed{};
    SQLLEN length = 0;
    ConversionContext context;
    context.targetType = SQL_C_TYPE_TIMESTAMP;
    context.buffer = &typed;
    context.lengthIndicator = &length;
    ASSERT_EQ(SqlStateOf([&] { cell.GetData(context); }), "") << c.service;
    EXPECT_EQ(typed.fraction, c.fraction) << c.service;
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
      {SQL_TYPE_DATE, "2023-02-29", "22008"},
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

// A negative value above -1 loses only its fraction in an unsigned target (0 with 01S07), but is
// below SQL_C_BIT's range (22003), whether the column is exact, floating or text
// (sql-to-c-numeric.md).
TEST(ServiceTextFillTest, NegativeFractionsIntoUnsignedAndBitTargets) {
  const struct {
    std::int16_t target;
    size_t size;
    const char* outcome;
  } targets[] = {
      {SQL_C_UTINYINT, 1, "0 01S07"}, {SQL_C_USHORT, 2, "0 01S07"}, {SQL_C_ULONG, 4, "0 01S07"},
      {SQL_C_UBIGINT, 8, "0 01S07"},  {SQL_C_BIT, 1, "22003"},
  };
  for (const std::int16_t sqlType : {SQL_DECIMAL, SQL_DOUBLE, SQL_VARCHAR}) {
    for (const char* text : {"-0.01", "-0.25"}) {
      DataColumn cell;
      BuildDataColumn(cell, sqlType, false);
      cell.FillFromServiceText(text, true);
      for (const auto& t : targets) {
        if (t.target == SQL_C_BIT && std::strcmp(text, "-0.01") != 0) continue;
        unsigned char bytes[8];
        std::memset(bytes, 0x5a, sizeof bytes);
        SQLLEN length = 0;
        ConversionContext context;
        context.targetType = t.target;
        context.buffer = bytes;
        context.bufferLength = sizeof bytes;
        context.lengthIndicator = &length;
        std::int16_t rc = 0;
        std::string outcome = SqlStateOf([&] { rc = cell.GetData(context); });
        if (outcome.empty()) {
          bool zero = true;
          for (size_t i = 0; i < t.size; ++i) zero = zero && bytes[i] == 0;
          outcome = std::string(zero ? "0" : "not 0") +
                    (rc == SQL_SUCCESS_WITH_INFO ? std::string(" ") + context.warningState : "");
        }
        EXPECT_EQ(outcome, t.outcome) << sqlType << " '" << text << "' as " << t.target;
      }
    }
  }
}

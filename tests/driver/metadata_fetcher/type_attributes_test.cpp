/*
 * Checks the numbers derived from a service type's text and its SQL type code: precision and
 * scale, column, display and octet sizes, and descriptor defaults. The path runs in one direction:
 * the text is cut to its base name, mapped to a code, parsed for precision and scale, and that
 * precision is handed on to the size functions. Two configured lengths, one for strings and one
 * for complex types, stand in where the text gives none. The malformed and unsupported inputs pin
 * the exception types, and for some the exact message.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "driver/metadata_fetcher/metadata_utils_type_attributes.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"

namespace {

using Pair = std::pair<int32_t, int32_t>;

// The arguments 255 and 65535 are the lengths for string and for complex types: "string" takes the
// first, "array<int>" the second. A length in the text wins, and types such as date or the zoned
// times have fixed values that depend on neither.
TEST(TypeAttributes, PrecisionAndScale) {
  const struct {
    SQLSMALLINT type;
    const char* text;
    Pair expected;
  } cases[] = {
      {SQL_DECIMAL, "decimal(38,2)", {38, 2}},
      {SQL_DECIMAL, "decimal(10, 3)", {10, 3}},
      {SQL_VARCHAR, "varchar", {65535, 0}},
      {SQL_VARCHAR, "varchar(255)", {255, 0}},
      {SQL_VARCHAR, "string", {255, 0}},
      {SQL_CHAR, "char", {1, 0}},
      {SQL_CHAR, "char(10)", {10, 0}},
      {SQL_VARCHAR, "array<int>", {65535, 0}},
      {SQL_TYPE_TIMESTAMP, "timestamp", {12, 0}},
      {SQL_TYPE_DATE, "date", {0, 0}},
      {SQL_INTEGER, "int", {10, 0}},
      {SQL_BIGINT, "bigint", {19, 0}},
      // Types that are delivered as text or bytes without a character text of their own.
      {SQL_VARCHAR, "unknown", {255, 0}},
      {SQL_VARCHAR, "time with time zone", {27, 0}},
      {SQL_VARCHAR, "timestamp with time zone", {65, 0}},
      {SQL_VARBINARY, "varbinary", {32767, 0}},
      {SQL_INTERVAL_YEAR_TO_MONTH, "interval year to month", {13, 0}},
      {SQL_INTERVAL_DAY_TO_SECOND, "interval day to second", {23, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetPrecisionAndScale(c.type, c.text, 255, 65535), c.expected) << c.text;
  }
}

// Every type the service reports gets its SQLColumns attributes.
TEST(TypeAttributes, EveryServiceTypeHasColumnAttributes) {
  // The list holds 27 texts, as many as the type map has entries; a type added to the map needs a
  // line here too.
  for (const char* text : {"boolean",
                           "tinyint",
                           "smallint",
                           "int",
                           "integer",
                           "bigint",
                           "float",
                           "real",
                           "double",
                           "decimal(10,2)",
                           "date",
                           "timestamp",
                           "time",
                           "char(3)",
                           "string",
                           "varchar(9)",
                           "array<int>",
                           "map<int,int>",
                           "struct<a:int>",
                           "row(a int)",
                           "unknown",
                           "time with time zone",
                           "timestamp with time zone",
                           "varbinary",
                           "binary",
                           "interval year to month",
                           "interval day to second"}) {
    // The map knows base names only, so decimal(10,2) is cut to decimal first. The full text is
    // still needed below, where the parser reads its parameters.
    SQLSMALLINT type = MapQuarloTypeToSqlType(GetBaseTypeName(text));
    // The length found here is the input of the three size functions, so it has to be computed
    // before them.
    auto [length, scale] = GetPrecisionAndScale(type, text, 255, 65535);
    EXPECT_NO_THROW(GetColumnSize(type, text, length, 65535)) << text;
    EXPECT_NO_THROW(GetOctetLength(type, text, length, 65535)) << text;
    EXPECT_NO_THROW(GetDisplaySize(type, text, length, 65535)) << text;
    EXPECT_GE(scale, 0) << text;
  }
}

TEST(TypeAttributes, MalformedTypeTexts) {
  // Written as try and catch because the message is checked too; ADD_FAILURE reports the case
  // where nothing is thrown.
  try {
    GetPrecisionAndScale(SQL_DECIMAL, "decimal", 255, 65535);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Can not parse data type: decimal");
  }
  for (const char* text : {"decimal(x,2)", "decimal(10,)", "decimal(10,"}) {
    // These exceptions derive from std::logic_error, so a handler for std::runtime_error, the type
    // used for the bare "decimal" above, does not catch them.
    EXPECT_THROW(ParsePrecisionAndScale(text), std::invalid_argument) << text;
  }
  // 99999999999 has the form of a number but does not fit in 32 bits, hence the other exception.
  EXPECT_THROW(ParsePrecisionAndScale("decimal(99999999999,2)"), std::out_of_range);
  EXPECT_THROW(ParseCharacterLength("varchar(abc)", 255, 65535), std::invalid_argument);
  EXPECT_THROW(ParseCharacterLength("varchar()", 255, 65535), std::invalid_argument);
  // Without a closing parenthesis the text counts as having no length and gets the default. With
  // one, the number is read leniently: a leading blank is skipped and the x after 12 is ignored,
  // but at least one digit is required.
  EXPECT_EQ(ParseCharacterLength("varchar(12", 255, 65535), 65535);
  EXPECT_EQ(ParseCharacterLength("varchar( 12x)", 255, 65535), 12);
}

TEST(TypeAttributes, SizesByType) {
  const struct {
    SQLSMALLINT type;
    const char* text;
    // What GetColumnSize, GetDisplaySize and GetOctetLength should return.
    int32_t columnSize, displaySize, octetLength;
  } cases[] = {
      // Octet lengths count bytes: four a character of narrow (UTF-8) text.
      {SQL_VARCHAR, "timestamp with time zone", 65, 65, 1020},
      {SQL_VARCHAR, "time with time zone", 27, 27, 1020},
      {SQL_VARCHAR, "map<string,int>", 4096, 4096, 16384},
      {SQL_VARCHAR, "varchar(255)", 255, 255, 1020},
      {SQL_DECIMAL, "decimal(255,2)", 255, 257, 257},
      {SQL_INTEGER, "int", 10, 11, 4},
      {SQL_REAL, "float", 24, 15, 4},
      {SQL_DOUBLE, "double", 53, 24, 8},
      {SQL_TYPE_TIME, "time", 21, 21, 6},
      {SQL_TYPE_TIMESTAMP, "timestamp", 32, 32, 16},
      {SQL_TINYINT, "tinyint", 3, 4, 1},
      {SQL_BIGINT, "bigint", 19, 20, 8},
      {SQL_VARBINARY, "varbinary", 32767, 65534, 32767},
      {SQL_BINARY, "binary", 255, 255, 255},
      {SQL_INTERVAL_DAY_TO_SECOND, "interval day to second", 23, 23, 28},
  };
  // The precision passed is 255 in every case, so a result such as 10 for int is fixed by the
  // type. Signed integers display one character more for the sign, and decimal adds two: 255 + 2 =
  // 257. The varbinary display takes two characters a byte, 2 * 32767 = 65534. For the zoned types
  // the octet length follows the passed precision, 4 * 255 = 1020, not the column size of 65.
  for (const auto& c : cases) {
    EXPECT_EQ(GetColumnSize(c.type, c.text, 255, 4096), c.columnSize) << c.text;
    EXPECT_EQ(GetDisplaySize(c.type, c.text, 255, 4096), c.displaySize) << c.text;
    EXPECT_EQ(GetOctetLength(c.type, c.text, 255, 4096), c.octetLength) << c.text;
  }
  try {
    GetColumnSize(SQL_GUID, "uuid", 0, 0);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown data type: uuid");
  }
  try {
    GetOctetLength(SQL_LONGVARBINARY, "blob", 0, 0);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown data type:blob");
  }
  // SQL_GUID has an octet length even though GetColumnSize rejects it above.
  EXPECT_EQ(GetOctetLength(SQL_GUID, "uuid", 0, 0), 36);
  // A precision the service text claims never overflows the widths derived from it.
  EXPECT_EQ(GetDisplaySize(SQL_DECIMAL, "decimal", INT32_MAX, 0), INT32_MAX);
  EXPECT_EQ(GetOctetLength(SQL_DECIMAL, "decimal", INT32_MAX, 0), INT32_MAX);
  // INT32_MAX / 2 is 1073741823; four bytes a character would make 4294967292, so the result stops
  // at INT32_MAX instead of wrapping.
  EXPECT_EQ(GetOctetLength(SQL_VARCHAR, "varchar", INT32_MAX / 2, 0), INT32_MAX);
  EXPECT_THROW(GetColumnSize(SQL_INTERVAL_YEAR, "interval year", 0, 0), std::runtime_error);
}

TEST(TypeAttributes, DescriptorPrecisionAndTypeInfoSizes) {
  // The descriptor's precision is a 16-bit field, so 40000 is capped at 32767. A character type
  // reports 0 there.
  EXPECT_EQ(GetIrdPrecision(SQL_INTEGER, 40000), 32767);
  EXPECT_EQ(GetIrdPrecision(SQL_VARCHAR, 255), 0);
  EXPECT_EQ(GetIrdPrecision(SQL_BINARY, 16), 16);

  EXPECT_EQ(GetTypeInfoColumnSize(SQL_CHAR, "char", 255, 65535), 255);
  EXPECT_EQ(GetTypeInfoColumnSize(SQL_VARCHAR, "varchar", 255, 65535), 65535);
  EXPECT_EQ(GetTypeInfoColumnSize(SQL_VARCHAR, "string", 100, 65535), 100);
  // A complex type takes the last argument, 4000 here, while "string" takes the one before it.
  EXPECT_EQ(GetTypeInfoColumnSize(SQL_VARCHAR, "struct", 100, 4000), 4000);
  EXPECT_EQ(GetTypeInfoColumnSize(SQL_DECIMAL, "decimal", 0, 0), 38);
  EXPECT_THROW(GetTypeInfoColumnSize(SQL_TYPE_TIME, "time", 0, 0), std::runtime_error);
  // The type code and the name must fit each other: SQL_VARCHAR is known, but not under the name
  // boolean.
  EXPECT_THROW(GetTypeInfoColumnSize(SQL_VARCHAR, "boolean", 0, 0), std::runtime_error);
  EXPECT_EQ(GetIntegralPrecision(SQL_BINARY), 0);
  EXPECT_THROW(GetIntegralPrecision(SQL_VARBINARY), std::runtime_error);
}

TEST(TypeAttributes, DescriptorRecordDefaults) {
  // Expected defaults for one SQL type on the application side and in the IPD. The two sides
  // differ on purpose in the table: SQL_REAL has length 24 for the application and 7 in the IPD.
  const struct {
    SQLSMALLINT type;
    SQLLEN appLength;
    SQLSMALLINT appPrecision;
    SQLLEN ipdLength;
    SQLSMALLINT ipdPrecision;
    SQLLEN ipdOctetLength;
    SQLSMALLINT subcode;
  } cases[] = {
      {SQL_CHAR, 1, 0, 1, 0, 0, 0},
      {SQL_NUMERIC, 38, 38, 38, 38, 40, 0},
      {SQL_DECIMAL, 0, 0, 38, 38, 40, 0},
      {SQL_FLOAT, 0, 0, 15, 53, 8, 0},
      {SQL_REAL, 24, 24, 7, 0, 4, 0},
      {SQL_DOUBLE, 53, 53, 15, 53, 8, 0},
      {SQL_TYPE_DATE, 0, 0, 10, 0, 6, SQL_CODE_DATE},
      {SQL_TYPE_TIME, 0, 0, 0, 0, 6, SQL_CODE_TIME},
      {SQL_TYPE_TIMESTAMP, 0, 6, 32, 6, 16, SQL_CODE_TIMESTAMP},
      {SQL_BIGINT, 0, 0, 19, 0, 8, 0},
      {SQL_VARCHAR, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetDefaultAppDescLength(c.type), c.appLength) << c.type;
    EXPECT_EQ(GetDefaultAppDescPrecision(c.type), c.appPrecision) << c.type;
    EXPECT_EQ(GetDefaultIpdLength(c.type), c.ipdLength) << c.type;
    EXPECT_EQ(GetDefaultIpdPrecision(c.type), c.ipdPrecision) << c.type;
    EXPECT_EQ(GetDefaultIpdOctetLength(c.type), c.ipdOctetLength) << c.type;
    // The subcode is 0 for types that are not date, time or timestamp.
    EXPECT_EQ(GetDatetimeSubcode(c.type), c.subcode) << c.type;
  }
}

}  // namespace

/*
 * Tests the lookups between service type names, SQL type codes and C types, together with the
 * helpers that read a type's text. Names go through GetBaseTypeName before MapQuarloTypeToSqlType,
 * because the map holds bare lower-case names and refuses parameters. The lookups differ in how
 * they treat an input they do not know: some throw, one returns the text UNKNOWN and the element
 * size is -1. The tests pin these answers, since callers have to tell them apart.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <stdexcept>
#include <string>

#include "driver/common/driver_constants.h"
#include "driver/diagnostic_manager.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"

namespace {

// Several names share a code, so the mapping cannot be reversed: float and real both give
// SQL_REAL, and the zoned times arrive as SQL_VARCHAR.
TEST(TypeMapping, ServiceNamesMapToSqlTypes) {
  const struct {
    const char* name;
    SQLSMALLINT sqlType;
  } cases[] = {
      {"int", SQL_INTEGER},
      {"integer", SQL_INTEGER},
      {"float", SQL_REAL},
      {"real", SQL_REAL},
      {"double", SQL_DOUBLE},
      {"boolean", SQL_BIT},
      {"tinyint", SQL_TINYINT},
      {"bigint", SQL_BIGINT},
      {"date", SQL_TYPE_DATE},
      {"time", SQL_TYPE_TIME},
      {"char", SQL_CHAR},
      {"varbinary", SQL_VARBINARY},
      {"time with time zone", SQL_VARCHAR},
      {"timestamp with time zone", SQL_VARCHAR},
      {"unknown", SQL_VARCHAR},
      {"interval day to second", SQL_INTERVAL_DAY_TO_SECOND},
  };
  for (const auto& c : cases) EXPECT_EQ(MapQuarloTypeToSqlType(c.name), c.sqlType) << c.name;
  // Fails when an entry is added or removed, a reminder to extend the type lists in the tests.
  EXPECT_EQ(QuarloTypeToSqlTypeMap.size(), 27u);
}

// The lookup is exact: upper case, an empty name and a trailing blank are refused with HY000.
TEST(TypeMapping, OnlyBaseNamesAreKnown) {
  for (const char* name : {"varchar(20)", "VARCHAR", "", "int "}) {
    try {
      MapQuarloTypeToSqlType(name);
      ADD_FAILURE() << "accepted " << name;
    } catch (const SqlException& e) {
      EXPECT_STREQ(e.what(), "Invalid data type");
      EXPECT_EQ(e.GetSqlState(), "HY000");
      EXPECT_EQ(e.GetReturnCode(), -1);
    }
  }
  EXPECT_EQ(MapQuarloTypeToSqlType(GetBaseTypeName("varchar(20)")), SQL_VARCHAR);
}

TEST(TypeMapping, BaseTypeNameCutsAngleBracketFirst) {
  EXPECT_EQ(GetBaseTypeName("array<string>"), "array");
  // Cutting at the parenthesis first would leave struct<a:decimal, which the map does not know.
  EXPECT_EQ(GetBaseTypeName("struct<a:decimal(10,2)>"), "struct");
  EXPECT_EQ(GetBaseTypeName("decimal(10,2)"), "decimal");
  EXPECT_EQ(GetBaseTypeName("timestamp with time zone"), "timestamp with time zone");
}

TEST(TypeMapping, TypeNames) {
  EXPECT_EQ(GetSqlTypeName(SQL_WVARCHAR), "WVARCHAR");
  EXPECT_EQ(GetSqlTypeName(SQL_DATETIME), "DATE");
  EXPECT_EQ(GetSqlTypeName(SQL_TYPE_TIMESTAMP), "TIMESTAMP");
  // A code without a name gives UNKNOWN here, whereas GetQuarloTypeName below throws.
  EXPECT_EQ(GetSqlTypeName(SQL_LONGVARBINARY), "UNKNOWN");
  EXPECT_EQ(GetSqlTypeName(SQL_INTERVAL_YEAR), "UNKNOWN");

  EXPECT_EQ(GetQuarloTypeName(SQL_REAL), "float");
  EXPECT_EQ(GetQuarloTypeName(SQL_WCHAR), "char");
  EXPECT_EQ(GetQuarloTypeName(SQL_INTERVAL_MINUTE), "interval minute");
  for (SQLSMALLINT type : {SQL_VARCHAR, SQL_FLOAT, SQL_GUID, SQL_TYPE_TIME}) {
    try {
      GetQuarloTypeName(type);
      ADD_FAILURE() << type;
    } catch (const std::runtime_error& e) {
      // The message ends in the numeric code, so SQL_VARCHAR reads "Unknown data type: 12".
      EXPECT_EQ(std::string(e.what()), "Unknown data type: " + std::to_string(type));
    }
  }
}

// SQL_FLOAT defaults to a C double and SQL_REAL to a C float. The old code SQL_TIME gets the ODBC
// 3 time structure.
TEST(TypeMapping, DefaultCTypes) {
  const struct {
    SQLSMALLINT sqlType, cType;
  } cases[] = {
      {SQL_TINYINT, SQL_C_STINYINT}, {SQL_INTEGER, SQL_C_SLONG},
      {SQL_BIGINT, SQL_C_SBIGINT},   {SQL_REAL, SQL_C_FLOAT},
      {SQL_FLOAT, SQL_C_DOUBLE},     {SQL_WLONGVARCHAR, SQL_C_WCHAR},
      {SQL_DECIMAL, SQL_C_NUMERIC},  {SQL_TIME, SQL_C_TYPE_TIME},
      {SQL_VARBINARY, SQL_C_BINARY}, {SQL_INTERVAL_DAY_TO_SECOND, SQL_C_INTERVAL_DAY_TO_SECOND},
  };
  for (const auto& c : cases) EXPECT_EQ(GetDefaultCTypeFromSqlType(c.sqlType), c.cType);
  for (SQLSMALLINT type : {SQL_LONGVARBINARY, SQL_INTERVAL_DAY_TO_HOUR, 0}) {
    EXPECT_THROW(GetDefaultCTypeFromSqlType(type), std::runtime_error) << type;
  }
}

TEST(TypeMapping, ElementSizesOfCTypes) {
  // For character and binary data the caller's length is the element size.
  EXPECT_EQ(CTypeElementSize(SQL_C_CHAR, 100), 100);
  EXPECT_EQ(CTypeElementSize(SQL_C_BINARY, 7), 7);
  // A fixed-length element has its type's size, whatever length the caller gave.
  EXPECT_EQ(CTypeElementSize(SQL_C_GUID, 100), 16);
  EXPECT_EQ(CTypeElementSize(SQL_C_NUMERIC, 0), 19);
  EXPECT_EQ(CTypeElementSize(SQL_C_TYPE_TIMESTAMP, 0), 16);
  EXPECT_EQ(CTypeElementSize(SQL_C_INTERVAL_YEAR, 0), 28);
  EXPECT_EQ(CTypeElementSize(SQL_C_INTERVAL_HOUR_TO_MINUTE, 64), 28);
  EXPECT_EQ(CTypeElementSize(SQL_C_UTINYINT, 0), 1);
  // Codes that name no C type give -1, which cannot be mistaken for a length. SQL_VARBINARY is
  // among them, although SQL_C_BINARY is accepted above.
  for (SQLSMALLINT notCType : {SQL_C_DEFAULT, SQL_VARBINARY, SQL_ARD_TYPE, 9999}) {
    EXPECT_EQ(CTypeElementSize(notCType, 10), -1) << notCType;
  }
}

// The outer type decides, not a word found inside: varchar is not a char type, and array<string>
// is not a string.
TEST(TypeMapping, TypeTextPredicates) {
  EXPECT_TRUE(IsComplexType("map<string,int>"));
  EXPECT_TRUE(IsComplexType("row(a integer)"));
  EXPECT_FALSE(IsComplexType("timestamp with time zone"));
  EXPECT_FALSE(IsCharType("varchar"));
  EXPECT_TRUE(IsCharType("char(3)"));
  EXPECT_TRUE(IsVarcharType("varchar(10)"));
  EXPECT_TRUE(IsStringType("string"));
  EXPECT_FALSE(IsStringType("array<string>"));
}

}  // namespace

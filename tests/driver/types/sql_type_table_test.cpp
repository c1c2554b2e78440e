// The type table against the answers the driver gives for each type: every row must have its
// expected answers here, so a row edited by mistake (or one added without them) fails.
#include "driver/types/sql_type_table.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "driver/metadata_fetcher/metadata_utils_type_attributes.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
#include "driver/sql_exception.h"

namespace {

// The answer is a refusal (SqlException HY000).
constexpr int32_t kNo = -1;

// Turns a refusal into kNo so that one table can hold answers and refusals side by side. No C type
// or size listed below is -1, so the two cannot be confused. Any other exception passes through
// and fails the test.
template <class F>
int32_t AnswerOrNo(F answer) {
  try {
    return static_cast<int32_t>(answer());
  } catch (const SqlException& error) {
    EXPECT_EQ(error.GetSqlState(), "HY000");
    return kNo;
  }
}

TEST(SqlTypeTable, EveryRowGivesItsTypesAnswers) {
  // Sizes for a column of length 255 whose type text says nothing more; SQLGetTypeInfo's size for
  // the text "varchar".
  const struct {
    // The key by which the loop below finds the row, so each type may be listed once only: a
    // second row would never be reached.
    SQLSMALLINT type;
    // "UNKNOWN" is also the answer for some types that do have a row, such as the intervals.
    const char* name;
    // The date, time and timestamp types all give SQL_DATETIME here, and the subcode 1, 2 or 3
    // tells them apart. The other types give their own code and subcode 0.
    SQLSMALLINT verbose;
    SQLSMALLINT subcode;
    int32_t defaultCType;
    // How the length of 255 shows depends on the type. VARCHAR keeps it as size and takes four
    // bytes a character, so 1020 octets; DECIMAL needs two more places to display, 257. VARBINARY
    // ignores it: 32767 bytes, displayed as two characters each, 65534. Fixed types such as
    // INTEGER have sizes of their own.
    int32_t columnSize, displaySize, octetLength, typeInfoSize;
  } expected[] = {
      {SQL_CHAR, "CHAR", SQL_CHAR, 0, SQL_C_CHAR, 255, 255, 1020, 65535},
      {SQL_NUMERIC, "NUMERIC", SQL_NUMERIC, 0, SQL_C_NUMERIC, kNo, kNo, kNo, kNo},
      {SQL_DECIMAL, "DECIMAL", SQL_DECIMAL, 0, SQL_C_NUMERIC, 255, 257, 257, 38},
      {SQL_INTEGER, "INTEGER", SQL_INTEGER, 0, SQL_C_SLONG, 10, 11, 4, 10},
      {SQL_SMALLINT, "SMALLINT", SQL_SMALLINT, 0, SQL_C_SHORT, 5, 6, 2, 5},
      {SQL_FLOAT, "FLOAT", SQL_FLOAT, 0, SQL_C_DOUBLE, 53, 24, 8, 53},
      {SQL_REAL, "REAL", SQL_REAL, 0, SQL_C_FLOAT, 24, 15, 4, 24},
      {SQL_DOUBLE, "DOUBLE", SQL_DOUBLE, 0, SQL_C_DOUBLE, 53, 24, 8, 53},
      {SQL_DATE, "DATE", SQL_DATETIME, 1, SQL_C_TYPE_DATE, 10, 10, 6, 10},
      {SQL_TIME, "TIME", SQL_DATETIME, 2, SQL_C_TYPE_TIME, 21, 21, 6, kNo},
      {SQL_TIMESTAMP, "TIMESTAMP", SQL_DATETIME, 3, SQL_C_TYPE_TIMESTAMP, 32, 32, 16, 32},
      {SQL_VARCHAR, "VARCHAR", SQL_VARCHAR, 0, SQL_C_CHAR, 255, 255, 1020, 65535},
      {SQL_TYPE_DATE, "DATE", SQL_DATETIME, 1, SQL_C_TYPE_DATE, 10, 10, 6, 10},
      {SQL_TYPE_TIME, "TIME", SQL_DATETIME, 2, SQL_C_TYPE_TIME, 21, 21, 6, kNo},
      {SQL_TYPE_TIMESTAMP, "TIMESTAMP", SQL_DATETIME, 3, SQL_C_TYPE_TIMESTAMP, 32, 32, 16, 32},
      {SQL_LONGVARCHAR, "LONGVARCHAR", SQL_LONGVARCHAR, 0, SQL_C_CHAR, kNo, kNo, kNo, kNo},
      {SQL_BINARY, "BINARY", SQL_BINARY, 0, SQL_C_BINARY, 255, 255, 255, kNo},
      {SQL_VARBINARY, "VARBINARY", SQL_VARBINARY, 0, SQL_C_BINARY, 32767, 65534, 32767, 32767},
      {SQL_LONGVARBINARY, "UNKNOWN", SQL_LONGVARBINARY, 0, kNo, kNo, kNo, kNo, kNo},
      {SQL_BIGINT, "BIGINT", SQL_BIGINT, 0, SQL_C_SBIGINT, 19, 20, 8, 19},
      {SQL_TINYINT, "TINYINT", SQL_TINYINT, 0, SQL_C_STINYINT, 3, 4, 1, 3},
      {SQL_BIT, "BIT", SQL_BIT, 0, SQL_C_BIT, 1, 1, 1, 1},
      {SQL_WCHAR, "WCHAR", SQL_WCHAR, 0, SQL_C_WCHAR, 255, 255, 1020, 65535},
      {SQL_WVARCHAR, "WVARCHAR", SQL_WVARCHAR, 0, SQL_C_WCHAR, 255, 255, 1020, 65535},
      {SQL_WLONGVARCHAR, "WLONGVARCHAR", SQL_WLONGVARCHAR, 0, SQL_C_WCHAR, kNo, kNo, kNo, kNo},
      {SQL_GUID, "GUID", SQL_GUID, 0, SQL_C_GUID, kNo, kNo, 36, kNo},
      {SQL_INTERVAL_YEAR, "UNKNOWN", SQL_INTERVAL_YEAR, 0, SQL_C_INTERVAL_YEAR, kNo, kNo, 28, kNo},
      {SQL_INTERVAL_MONTH, "UNKNOWN", SQL_INTERVAL_MONTH, 0, SQL_C_INTERVAL_MONTH, kNo, kNo, 28,
       kNo},
      {SQL_INTERVAL_DAY, "UNKNOWN", SQL_INTERVAL_DAY, 0, SQL_C_INTERVAL_DAY, kNo, kNo, 28, kNo},
      {SQL_INTERVAL_HOUR, "UNKNOWN", SQL_INTERVAL_HOUR, 0, SQL_C_INTERVAL_HOUR, kNo, kNo, 28, kNo},
      {SQL_INTERVAL_MINUTE, "UNKNOWN", SQL_INTERVAL_MINUTE, 0, SQL_C_INTERVAL_MINUTE, kNo, kNo, 28,
       kNo},
      {SQL_INTERVAL_SECOND, "UNKNOWN", SQL_INTERVAL_SECOND, 0, SQL_C_INTERVAL_SECOND, kNo, kNo, 28,
       kNo},
      {SQL_INTERVAL_YEAR_TO_MONTH, "UNKNOWN", SQL_INTERVAL_YEAR_TO_MONTH, 0,
       SQL_C_INTERVAL_YEAR_TO_MONTH, 13, 13, 28, 13},
      {SQL_INTERVAL_DAY_TO_HOUR, "UNKNOWN", SQL_INTERVAL_DAY_TO_HOUR, 0, kNo, kNo, kNo, kNo, kNo},
      {SQL_INTERVAL_DAY_TO_MINUTE, "UNKNOWN", SQL_INTERVAL_DAY_TO_MINUTE, 0, kNo, kNo, kNo, kNo,
       kNo},
      {SQL_INTERVAL_DAY_TO_SECOND, "UNKNOWN", SQL_INTERVAL_DAY_TO_SECOND, 0,
       SQL_C_INTERVAL_DAY_TO_SECOND, 23, 23, 28, 23},
      {SQL_INTERVAL_HOUR_TO_MINUTE, "UNKNOWN", SQL_INTERVAL_HOUR_TO_MINUTE, 0, kNo, kNo, kNo, kNo,
       kNo},
      {SQL_INTERVAL_HOUR_TO_SECOND, "UNKNOWN", SQL_INTERVAL_HOUR_TO_SECOND, 0, kNo, kNo, kNo, kNo,
       kNo},
      {SQL_INTERVAL_MINUTE_TO_SECOND, "UNKNOWN", SQL_INTERVAL_MINUTE_TO_SECOND, 0, kNo, kNo, kNo,
       kNo, kNo},
  };
  // Counts the driver's rows, for the comparison after the loop.
  size_t rows = 0;
  const sql_types::SqlTypeRows all = sql_types::AllSqlTypes();
  // The loop goes over the driver's table and not over the expected one, so a row added there
  // without answers here is found.
  for (const sql_types::SqlTypeRow* row = all.begin; row != all.end; ++row, ++rows) {
    const SQLSMALLINT t = row->sqlType;
    const auto* e = std::find_if(std::begin(expected), std::end(expected),
                                 [t](const auto& c) { return c.type == t; });
    // This must stop the test: without a match e points past the end of the array and the lines
    // below would read through it.
    ASSERT_NE(e, std::end(expected)) << "no expected answers for type " << t;
    EXPECT_EQ(GetSqlTypeName(t), e->name) << t;
    EXPECT_EQ(sql_types::VerboseSqlType(t), e->verbose) << t;
    EXPECT_EQ(GetDatetimeSubcode(t), e->subcode) << t;
    EXPECT_EQ(AnswerOrNo([t] { return GetDefaultCTypeFromSqlType(t); }), e->defaultCType) << t;
    // The type text is empty, so the size can come only from the type and the length of 255. No
    // expected size is 4096, so a type that began to return that argument would fail.
    EXPECT_EQ(AnswerOrNo([t] { return GetColumnSize(t, "", 255, 4096); }), e->columnSize) << t;
    EXPECT_EQ(AnswerOrNo([t] { return GetDisplaySize(t, "", 255, 4096); }), e->displaySize) << t;
    EXPECT_EQ(AnswerOrNo([t] { return GetOctetLength(t, "", 255, 4096); }), e->octetLength) << t;
    // The text "varchar" goes with every type, not only the character ones. The 300 is expected
    // nowhere: VARCHAR answers 65535 and DECIMAL 38 whatever length is given.
    EXPECT_EQ(AnswerOrNo([t] { return GetTypeInfoColumnSize(t, "varchar", 300, 4096); }),
              e->typeInfoSize)
        << t;
  }
  // The other direction: the loop cannot notice an expected entry whose row has gone from the
  // driver's table, but the counts then differ.
  EXPECT_EQ(rows, std::size(expected));
}

TEST(SqlTypeTable, ClassesAndCodesWithoutARow) {
  // The character types with a stated length, and those read in parts.
  EXPECT_TRUE(sql_types::IsBoundedCharacterSqlType(SQL_WVARCHAR));
  EXPECT_FALSE(sql_types::IsBoundedCharacterSqlType(SQL_LONGVARCHAR));
  EXPECT_TRUE(sql_types::IsCharacterSqlType(SQL_WLONGVARCHAR));
  EXPECT_TRUE(sql_types::IsReadInPartsSqlType(SQL_BINARY));
  EXPECT_FALSE(sql_types::IsVariableBinarySqlType(SQL_BINARY));
  EXPECT_TRUE(sql_types::IsVariableBinarySqlType(SQL_LONGVARBINARY));
  EXPECT_TRUE(sql_types::IsSignedNumericSqlType(SQL_TINYINT));
  EXPECT_FALSE(sql_types::IsSignedNumericSqlType(SQL_BIT));
  EXPECT_TRUE(sql_types::IsTimestampSqlType(SQL_TIMESTAMP));
  // A code without a row belongs to no class and keeps its own code as verbose type.
  for (const SQLSMALLINT unknown : {SQLSMALLINT{0}, SQLSMALLINT{99}, SQLSMALLINT{-99}}) {
    // Null is the answer for a missing row, so a caller must test for it before using the result.
    // The class checks below take such a code and answer false.
    EXPECT_EQ(sql_types::FindSqlType(unknown), nullptr);
    EXPECT_FALSE(sql_types::IsCharacterSqlType(unknown));
    EXPECT_FALSE(sql_types::IsDatetimeSqlType(unknown));
    EXPECT_EQ(sql_types::VerboseSqlType(unknown), unknown);
    // The same text as for types that have a row but no name, so the name does not tell whether a
    // row exists.
    EXPECT_EQ(GetSqlTypeName(unknown), "UNKNOWN");
  }
}

}  // namespace

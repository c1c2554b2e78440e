// SQLGetTypeInfo: the fixed type list with the attributes worked out per type, single types,
// the types without rows and the codes it does not know.
#include <sqlext.h>

#include <string>
#include <vector>

#include "driver/metadata_fetcher/catalog_fetcher_test_support.h"

namespace {

using Strings = std::vector<std::string>;

// Fixture that builds type info fetchers. The two configured lengths differ from each other and
// from the sizes of char (255) and varchar (65535), so a cell shows which source its size came
// from.
class TypeInfoFetcherTest : public CatalogFetcherTest {
 protected:
  TypeInfoFetcherTest() {
    settings_.Set("StringColumnLength", "1000");
    settings_.Set("ComplexTypeColumnLength", "2000");
  }
  // Sets just the requested type; the remaining search patterns keep their defaults. Build may
  // throw, as it does for a code that is not an ODBC type.
  std::unique_ptr<ResultSetFetcherBase> TypeInfo(SQLSMALLINT type) {
    MetadataSearchPatterns patterns;
    patterns.dataType = type;
    return Build(MetadataFetcherKind::TypeInfo, patterns);
  }
};

// TYPE_NAME to INTERVAL_PRECISION; StringColumnLength is 1000, ComplexTypeColumnLength 2000.
const Strings kAllTypes = {
    "boolean|-7|1|-|-|-|1|0|2|-|0|-|boolean|-|-|-7|-|-|-",
    "tinyint|-6|3|-|-|-|1|0|2|0|0|-|tinyint|0|0|-6|-|10|-",
    "smallint|5|5|-|-|-|1|0|2|0|0|-|smallint|0|0|5|-|10|-",
    "integer|4|10|-|-|-|1|0|2|0|0|-|integer|0|0|4|-|10|-",
    "bigint|-5|19|-|-|-|1|0|2|0|0|-|bigint|0|0|-5|-|10|-",
    "float|7|24|-|-|-|1|0|2|0|0|-|float|-|-|7|-|2|-",
    "double|8|53|-|-|-|1|0|2|0|0|-|double|-|-|8|-|2|-",
    "decimal|3|38|-|-|-|1|0|2|0|0|-|decimal|0|38|3|-|10|-",
    "date|91|10|-|-|-|1|0|2|-|0|-|date|-|-|9|1|-|-",
    "date|9|10|-|-|-|1|0|2|-|0|-|date|-|-|9|1|-|-",
    "timestamp|93|32|-|-|-|1|0|2|-|0|-|timestamp|3|3|9|3|-|-",
    "timestamp|11|32|-|-|-|1|0|2|-|0|-|timestamp|3|3|9|3|-|-",
    "varbinary|-3|32767|0x'|-|length|1|0|2|-|0|-|varbinary|-|-|-3|-|-|-",
    "char|1|255|'|'|length|1|1|3|-|0|-|char|-|-|1|-|-|-",
    "char|-8|255|'|'|length|1|1|3|-|0|-|char|-|-|-8|-|-|-",
    "varchar|12|65535|'|'|length|1|1|3|-|0|-|varchar|-|-|12|-|-|-",
    "string|12|1000|'|'|length|1|1|3|-|0|-|string|-|-|12|-|-|-",
    "array|12|2000|'|'|length|1|1|3|-|0|-|array|-|-|12|-|-|-",
    "map|12|2000|'|'|length|1|1|3|-|0|-|map|-|-|12|-|-|-",
    "struct|12|2000|'|'|length|1|1|3|-|0|-|struct|-|-|12|-|-|-",
    "varchar|-9|65535|'|'|length|1|1|3|-|0|-|varchar|-|-|-9|-|-|-",
    "string|-9|1000|'|'|length|1|1|3|-|0|-|string|-|-|-9|-|-|-",
    "array|-9|2000|'|'|length|1|1|3|-|0|-|array|-|-|-9|-|-|-",
    "map|-9|2000|'|'|length|1|1|3|-|0|-|map|-|-|-9|-|-|-",
    "struct|-9|2000|'|'|length|1|1|3|-|0|-|struct|-|-|-9|-|-|-",
};

}  // namespace

// The comparison covers order as well as content: 25 rows, with date and timestamp listed twice,
// under the ODBC 3 code and the ODBC 2 code. In both rows of a pair SQL_DATA_TYPE is 9 and the
// subcode tells date (1) from timestamp (3).
TEST_F(TypeInfoFetcherTest, AllTypesComeInTheListsOrder) {
  auto fetcher = TypeInfo(SQL_ALL_TYPES);
  EXPECT_EQ(ReadRows(*fetcher), kAllTypes);
  EXPECT_EQ(ColumnNames(),
            "TYPE_NAME,DATA_TYPE,COLUMN_SIZE,LITERAL_PREFIX,LITERAL_SUFFIX,CREATE_PARAMS,NULLABLE,"
            "CASE_SENSITIVE,SEARCHABLE,UNSIGNED_ATTRIBUTE,FIXED_PREC_SCALE,AUTO_UNIQUE_VALUE,"
            "LOCAL_TYPE_NAME,MINIMUM_SCALE,MAXIMUM_SCALE,SQL_DATA_TYPE,SQL_DATETIME_SUB,"
            "NUM_PREC_RADIX,INTERVAL_PRECISION");
}

// One code can yield several rows, since five service types are delivered as SQL_VARCHAR. The two
// interval types are the opposite case: they have a row when asked for by code but are absent from
// the full list.
TEST_F(TypeInfoFetcherTest, OneTypeGivesItsRowsAndExcludedTypesNone) {
  struct Case {
    SQLSMALLINT type;
    Strings firstCells;  // TYPE_NAME|DATA_TYPE|COLUMN_SIZE of each row
  };
  // An empty list means that the code is valid but has no row.
  const std::vector<Case> cases = {
      {SQL_DATE, {"date|9|10"}},
      {SQL_TYPE_DATE, {"date|91|10"}},
      {SQL_VARCHAR,
       {"varchar|12|65535", "string|12|1000", "array|12|2000", "map|12|2000", "struct|12|2000"}},
      {SQL_WVARCHAR,
       {"varchar|-9|65535", "string|-9|1000", "array|-9|2000", "map|-9|2000", "struct|-9|2000"}},
      {SQL_INTERVAL_YEAR_TO_MONTH, {"interval year to month|107|13"}},
      {SQL_INTERVAL_DAY_TO_SECOND, {"interval day to second|110|23"}},
      {SQL_TYPE_TIME, {}},
      {SQL_NUMERIC, {}},
      {SQL_FLOAT, {}},
      {SQL_LONGVARCHAR, {}},
      {SQL_WLONGVARCHAR, {}},
      {SQL_BINARY, {}},
      {SQL_LONGVARBINARY, {}},
      {SQL_GUID, {}},
  };
  for (const Case& c : cases) {
    auto fetcher = TypeInfo(c.type);
    Strings firstCells;
    for (const std::string& row : ReadRows(*fetcher)) {
      // Cuts the row at its third bar. In date|91|10|-|... the bars are at 4, 7 and 10, so
      // substr(0, 10) gives date|91|10.
      firstCells.push_back(row.substr(0, row.find('|', row.find('|', row.find('|') + 1) + 1)));
    }
    EXPECT_EQ(firstCells, c.firstCells) << c.type;
    // The 19 columns are described even when the type has no rows, so an application can still
    // bind them.
    EXPECT_EQ(stmt_->GetDescriptor(kDescriptorKindIrd)->GetRecordCount(), 19) << c.type;
  }
  // The full row is compared here because kAllTypes has no interval row to check it against.
  auto interval = TypeInfo(SQL_INTERVAL_DAY_TO_SECOND);
  EXPECT_EQ(ReadRows(*interval),
            (Strings{"interval day to second|110|23|-|-|-|1|0|2|-|0|-|interval day to "
                     "second|-|-|110|-|-|-"}));
}

// A valid code without a service row answers with no rows; a code ODBC does not define is HY004.
TEST_F(TypeInfoFetcherTest, CodesWithoutRowsAndUnknownCodes) {
  // These codes lead to an empty result set with its columns described, not to an error.
  for (SQLSMALLINT type :
       {SQL_TIME, SQL_INTERVAL_YEAR, SQL_INTERVAL_DAY_TO_HOUR, SQL_INTERVAL_MINUTE_TO_SECOND}) {
    auto fetcher = TypeInfo(type);
    EXPECT_EQ(ReadRows(*fetcher), Strings{}) << type;
    EXPECT_EQ(stmt_->GetDescriptor(kDescriptorKindIrd)->GetRecordCount(), 19) << type;
  }
  for (SQLSMALLINT type : {SQLSMALLINT{1234}, SQLSMALLINT{13}, SQLSMALLINT{-12}}) {
    try {
      TypeInfo(type);
      // Without this line a build that accepted the code would pass unnoticed.
      ADD_FAILURE() << type;
    } catch (const SqlException& error) {
      EXPECT_EQ(error.GetSqlState(), "HY004") << type;
    }
  }
}

// ODBC 2 sees the first 15 cells, PRECISION, MONEY and AUTO_INCREMENT among them.
TEST_F(TypeInfoFetcherTest, Odbc2ApplicationsSeeFifteenColumns) {
  // Set before the build, which lays out the columns by the ODBC version.
  settings_.SetOdbcVersion(SQL_OV_ODBC2);
  auto fetcher = TypeInfo(SQL_INTEGER);
  EXPECT_EQ(ColumnNames(),
            "TYPE_NAME,DATA_TYPE,PRECISION,LITERAL_PREFIX,LITERAL_SUFFIX,CREATE_PARAMS,NULLABLE,"
            "CASE_SENSITIVE,SEARCHABLE,UNSIGNED_ATTRIBUTE,MONEY,AUTO_INCREMENT,LOCAL_TYPE_NAME,"
            "MINIMUM_SCALE,MAXIMUM_SCALE");
  // The same integer row as in kAllTypes, ending after MAXIMUM_SCALE; the four cells from
  // SQL_DATA_TYPE on are gone.
  EXPECT_EQ(ReadRows(*fetcher), (Strings{"integer|4|10|-|-|-|1|0|2|0|0|-|integer|0|0"}));
}

// ODBC 2 knows the date and timestamp types by SQL_DATE and SQL_TIMESTAMP, named either way, and
// SQL_TIME is the time type, which has no row; the full list holds each of them once.
TEST_F(TypeInfoFetcherTest, Odbc2ApplicationsSeeTheOldDatetimeCodes) {
  settings_.SetOdbcVersion(SQL_OV_ODBC2);
  // The old and the new code of a type share one expected result: asking for SQL_TYPE_DATE (91)
  // returns the row with code 9.
  const struct {
    SQLSMALLINT type;
    Strings firstCells;  // TYPE_NAME|DATA_TYPE of each row
  } cases[] = {
      {SQL_DATE, {"date|9"}},
      {SQL_TYPE_DATE, {"date|9"}},
      {SQL_TIMESTAMP, {"timestamp|11"}},
      {SQL_TYPE_TIMESTAMP, {"timestamp|11"}},
      {SQL_TIME, {}},
      {SQL_TYPE_TIME, {}},
      {SQL_INTEGER, {"integer|4"}},
  };
  // Keeps the first two cells: the second bar ends the cut, so date|9|10|... becomes date|9.
  const auto firstCells = [](const Strings& rows) {
    Strings cells;
    for (const std::string& row : rows)
      cells.push_back(row.substr(0, row.find('|', row.find('|') + 1)));
    return cells;
  };
  for (const auto& c : cases) {
    auto fetcher = TypeInfo(c.type);
    EXPECT_EQ(firstCells(ReadRows(*fetcher)), c.firstCells) << c.type;
  }

  // Derives the expected list from the ODBC 3 one by leaving out the rows with the new codes 91
  // and 93. That removes two of 25 rows and keeps the order of the others.
  Strings expected;
  for (const std::string& cells : firstCells(kAllTypes)) {
    if (cells != "date|91" && cells != "timestamp|93") expected.push_back(cells);
  }
  auto all = TypeInfo(SQL_ALL_TYPES);
  // Read into a variable because both the short cells and one whole row are checked.
  const Strings rows = ReadRows(*all);
  EXPECT_EQ(firstCells(rows), expected);
  // The rows themselves are the ODBC 3 rows of the same codes, cut to 15 columns.
  ASSERT_GT(rows.size(), 8u);
  // Eight rows, boolean to decimal, come first, and the row for code 91 is gone, so index 8 is the
  // date row with code 9. The size check above must stay an ASSERT, as it stops the test before an
  // index past the end.
  EXPECT_EQ(rows[8], "date|9|10|-|-|-|1|0|2|-|0|-|date|-|-");
}

// SQLColumns through the driver manager against the local test service on 127.0.0.1: the values
// of the common service types, positions under a column pattern, partition keys of the listing,
// the tables of a function-service catalog, the ODBC 2 column names and datetime codes.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "local_service_test_base.h"

namespace quarlo::testing {
namespace {

using Strings = std::vector<std::string>;

class CatalogColumnsTest : public LocalServiceTest {
 protected:
  CatalogColumnsTest() {
    quarlo_local::LocalServiceOptions options;
    // A catalog table as catalogs describe them: their own type texts, and partition keys.
    options.description.described_tables.push_back({"shop",
                                                    "events",
                                                    false,
                                                    {{"id", "int"},
                                                     {"amount", "decimal(10,2)"},
                                                     {"at", "timestamp"},
                                                     {"label", "varchar(255)"},
                                                     {"note", "string"},
                                                     {"tags", "array<string>"},
                                                     {"payload", "varbinary"},
                                                     {"odd", "uuid"}},
                                                    {{"day", "date"}, {"region", "string"}}});
    options.description.described_tables.push_back(
        {"shop", "clock", false, {{"d", "date"}, {"t", "time"}, {"ts", "timestamp"}}, {}});
    StartService(options);
  }

  // NULL arguments for the empty texts.
  SQLRETURN Columns(const char* catalog, const char* schema, const char* table,
                    const char* column) {
    auto text = [](const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); };
    return SQLColumns(stmt_, text(catalog), catalog ? SQL_NTS : 0, text(schema),
                      schema ? SQL_NTS : 0, text(table), table ? SQL_NTS : 0, text(column),
                      column ? SQL_NTS : 0);
  }

  // The rows' cells 1 to `count` (or `first` to `count`) as text joined by "|", "-" for NULL.
  Strings Rows(SQLUSMALLINT count, SQLUSMALLINT first = 1) {
    Strings rows;
    while (SQLFetch(stmt_) == SQL_SUCCESS) {
      std::string row;
      for (SQLUSMALLINT i = first; i <= count; ++i) {
        char buffer[512] = {};
        SQLLEN length = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, i, SQL_C_CHAR, buffer, sizeof buffer, &length)))
            << Diagnostic(SQL_HANDLE_STMT, stmt_);
        row += std::string(i > first ? "|" : "") + (length == SQL_NULL_DATA ? "-" : buffer);
      }
      rows.push_back(row);
    }
    SQLCloseCursor(stmt_);
    return rows;
  }
};

TEST_F(CatalogColumnsTest, ValuesOfTheServiceTypesAndThePartitionKeysAfterTheColumns) {
  Connect();
  ASSERT_EQ(Columns("ZylDataCatalog", "shop", "events", nullptr), SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLNumResultCols(stmt_, &count), SQL_SUCCESS);
  ASSERT_EQ(count, 18);
  EXPECT_EQ(Rows(18),
            (Strings{
                // BUFFER_LENGTH and CHAR_OCTET_LENGTH count bytes: four a character of UTF-8 text.
                "ZylDataCatalog|shop|events|id|4|integer|10|4|0|10|1||-|4|-|-|1|YES",
                "ZylDataCatalog|shop|events|amount|3|decimal|10|12|2|10|1||-|3|-|-|2|YES",
                "ZylDataCatalog|shop|events|at|93|timestamp|32|16|3|-|1||-|9|3|-|3|YES",
                "ZylDataCatalog|shop|events|label|12|varchar|255|1020|-|-|1||-|12|-|1020|4|YES",
                "ZylDataCatalog|shop|events|note|12|string|255|1020|-|-|1||-|12|-|1020|5|YES",
                "ZylDataCatalog|shop|events|tags|12|array|65535|262140|-|-|1||-|12|-|262140|6|YES",
                "ZylDataCatalog|shop|events|payload|-3|varbinary|32767|32767|-|-|1||-|-3|-|-|7|YES",
                // A type the driver does not know is listed as text.
                "ZylDataCatalog|shop|events|odd|12|uuid|255|1020|-|-|1||-|12|-|1020|8|YES",
                "ZylDataCatalog|shop|events|day|91|date|10|6|-|-|1||-|9|1|-|9|YES",
                "ZylDataCatalog|shop|events|region|12|string|255|1020|-|-|1||-|12|-|1020|10|YES",
            }));
}

TEST_F(CatalogColumnsTest, PatternsPositionsAndFunctionServiceTables) {
  Connect("StringColumnLength=1000;");
  // Positions count the columns the pattern leaves out.
  ASSERT_EQ(Columns("ZylDataCatalog", "sh_p", "%s", "%e%"), SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  const auto names = [this] {
    Strings found;
    for (const std::string& row : Rows(17)) {
      const size_t table = row.find('|', row.find('|') + 1) + 1;
      const size_t column = row.find('|', table) + 1;
      found.push_back(row.substr(table, row.find('|', column) - table) + "@" +
                      row.substr(row.rfind('|') + 1));
    }
    return found;
  };
  EXPECT_EQ(names(), (Strings{"customer_totals|name@1", "customer_totals|orders@2",
                              "customers|name@2", "customers|signed_up@4", "customers|active@5",
                              "orders|customer_id@2", "orders|ordered_at@4", "orders|note@5",
                              "events|label@4", "events|note@5", "events|region@10"}));

  // The function-service catalog lists its tables with the listing statement and reads each
  // table's columns.
  ASSERT_EQ(Columns("runlet_catalog", "inventory", "parts", nullptr), SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  const Strings rows = Rows(18);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[4],
            "runlet_catalog|inventory|parts|note|12|varchar|65535|262140|-|-|1||-|12|-|262140|5|YES");
  EXPECT_EQ(service_->Requests().Counts()["GetTableMetadata"], 1);

  // A failing service call is one HY000 diagnostic.
  quarlo_local::FaultRule refused;
  refused.operation = "ListTableMetadata";
  refused.status = 400;
  refused.error_name = "InvalidRequestException";
  service_->Faults().Add(refused);
  ASSERT_EQ(Columns("ZylDataCatalog", "shop", nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(Diagnostic(SQL_HANDLE_STMT, stmt_).substr(0, 5), "HY000");
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt_, 2, state, &native, nullptr, 0, &length),
            SQL_NO_DATA);
}

TEST_F(CatalogColumnsTest, OdbcTwoApplicationsSeeTwelveColumnsWithTheirOldNames) {
  Connect("", SQL_OV_ODBC2);
  ASSERT_EQ(Columns("ZylDataCatalog", "shop", "events", "amount"), SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLNumResultCols(stmt_, &count), SQL_SUCCESS);
  ASSERT_EQ(count, 12);
  std::string names;
  for (SQLUSMALLINT i = 1; i <= 12; ++i) {
    SQLCHAR name[64] = {};
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(
        SQLDescribeCol(stmt_, i, name, sizeof name, &length, &type, &size, &digits, &nullable),
        SQL_SUCCESS);
    names += std::string(i > 1 ? "," : "") + reinterpret_cast<char*>(name);
  }
  EXPECT_EQ(names,
            "TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,COLUMN_NAME,DATA_TYPE,TYPE_NAME,PRECISION,"
            "LENGTH,SCALE,RADIX,NULLABLE,REMARKS");
  EXPECT_EQ(Rows(12), (Strings{"ZylDataCatalog|shop|events|amount|3|decimal|10|12|2|10|1|"}));
}

// An ODBC 2 application (as Ruby's and Qt's bindings are) reads SQL_DATE, SQL_TIME and
// SQL_TIMESTAMP wherever a type code is answered; ODBC 3 reads the new codes.
TEST_F(CatalogColumnsTest, DatetimeCodesFollowTheApplicationsOdbcVersion) {
  const struct {
    SQLULEN version;
    Strings columns;     // COLUMN_NAME|DATA_TYPE of shop.clock
    std::string types;   // DATA_TYPE of SQLGetTypeInfo's datetime rows
    std::string result;  // SQLDescribeCol and SQLColAttribute of a date and a timestamp
  } cases[] = {
      {SQL_OV_ODBC3, {"d|91", "t|92", "ts|93"}, "91,9,93,11", "91/91 93/93"},
      {SQL_OV_ODBC2, {"d|9", "t|10", "ts|11"}, "9,11", "9/9 11/11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Connect("", c.version);
    ASSERT_EQ(Columns("ZylDataCatalog", "shop", "clock", nullptr), SQL_SUCCESS)
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(Rows(5, 4), c.columns);

    ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_ALL_TYPES), SQL_SUCCESS)
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
    std::string types;
    for (const std::string& row : Rows(2)) {
      if (row.rfind("date|", 0) == 0 || row.rfind("timestamp|", 0) == 0) {
        types += (types.empty() ? "" : ",") + row.substr(row.find('|') + 1);
      }
    }
    EXPECT_EQ(types, c.types);

    ASSERT_EQ(
        SQLExecDirect(
            stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT day, at FROM all_types")),
            SQL_NTS),
        SQL_SUCCESS)
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
    std::string result;
    for (SQLUSMALLINT column = 1; column <= 2; ++column) {
      SQLSMALLINT described = 0;
      SQLLEN attribute = 0;
      ASSERT_EQ(
          SQLDescribeCol(stmt_, column, nullptr, 0, nullptr, &described, nullptr, nullptr, nullptr),
          SQL_SUCCESS);
      ASSERT_EQ(
          SQLColAttribute(stmt_, column, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &attribute),
          SQL_SUCCESS);
      result +=
          (column > 1 ? " " : "") + std::to_string(described) + "/" + std::to_string(attribute);
    }
    EXPECT_EQ(result, c.result);
    FreeHandles();
  }
}

// ODBC counts octet lengths in bytes and column sizes in characters: a narrow character column
// says four bytes a character (UTF-8's longest), so a buffer sized by it holds any of its texts.
TEST_F(CatalogColumnsTest, OctetLengthsOfNarrowTextCountBytes) {
  Connect();
  // The sample table's CHAR(3) column holds "\u00E4\u00F6\u00FC" in row 4: six bytes of UTF-8.
  ASSERT_EQ(SQLExecDirect(stmt_,
                          reinterpret_cast<SQLCHAR*>(
                              const_cast<char*>("SELECT code FROM all_types WHERE id = 4")),
                          SQL_NTS),
            SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  SQLLEN octets = 0;
  SQLLEN characters = 0;
  ASSERT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets),
            SQL_SUCCESS);
  ASSERT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_LENGTH, nullptr, 0, nullptr, &characters),
            SQL_SUCCESS);
  EXPECT_EQ(octets, 12);
  EXPECT_EQ(characters, 3);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  std::vector<char> buffer(static_cast<size_t>(octets) + 1);
  SQLLEN length = 0;
  EXPECT_EQ(
      SQLGetData(stmt_, 1, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &length),
      SQL_SUCCESS);
  EXPECT_EQ(std::string(buffer.data()), "\xC3\xA4\xC3\xB6\xC3\xBC");
  SQLCloseCursor(stmt_);

  // A catalog result's text columns alike.
  ASSERT_EQ(Columns("ZylDataCatalog", "shop", "events", "id"), SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLColAttribute(stmt_, 4, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets),
            SQL_SUCCESS);
  ASSERT_EQ(SQLColAttribute(stmt_, 4, SQL_DESC_LENGTH, nullptr, 0, nullptr, &characters),
            SQL_SUCCESS);
  EXPECT_EQ(octets, 4 * characters);
  SQLCloseCursor(stmt_);
}

}  // namespace
}  // namespace quarlo::testing

// SQLColumns' result set over a client with tables in memory: the values worked out from each
// service type text, the walk over catalogs, schemas and tables, and the positions.
#include <sqlext.h>

#include <map>
#include <string>
#include <vector>

#include "driver/metadata_fetcher/catalog_fetcher_test_support.h"

namespace {

using Strings = std::vector<std::string>;

// Tables listed with their columns, or without them (read separately, like the tables of a
// function-service catalog).
class ColumnsClient : public FakeCatalogClient {
 public:
  TableList RetrieveTables(const std::string& catalog, const std::string& catalogType,
                           const std::string& schema, const std::string& tablePattern,
                           bool withColumns) override {
    calls.push_back("tables " + catalog + " " + catalogType + " " + schema + " " + tablePattern +
                    (withColumns ? " with columns" : ""));
    return listed[catalog + "." + schema];
  }
  ColumnList RetrieveColumns(const std::string& catalog, const std::string& schema,
                             const std::string& table) override {
    calls.push_back("columns " + catalog + " " + schema + " " + table);
    if (failColumns) throw SqlException("table read failed", "HY000", SQL_ERROR);
    return separate[catalog + "." + schema + "." + table];
  }

  std::map<std::string, TableList> listed;
  std::map<std::string, ColumnList> separate;
  bool failColumns = false;
};

class ColumnsFetcherTest : public CatalogFetcherTest {
 protected:
  std::unique_ptr<ResultSetFetcherBase> Columns(const std::string& catalog,
                                                const std::string& schema, const std::string& table,
                                                const std::string& column,
                                                bool metadataId = false) {
    const MetadataSearchPatterns patterns(catalog, schema, table, column, "", metadataId);
    std::lock_guard<std::mutex> lock(stmt_->Mutex());
    return Described(*stmt_, BuildMetadataFetcher(MetadataFetcherKind::Columns, columns_, settings_,
                                                  context_, patterns));
  }

  struct TypeRow {
    const char* type;
    // DATA_TYPE to CHAR_OCTET_LENGTH; NULLABLE, REMARKS and COLUMN_DEF are the same for all.
    const char* values;
  };
  // Lists one column of each type, c_<type>, in main.s.t and checks the row of each.
  void ExpectEachTypeListed(const std::vector<TypeRow>& cases) {
    ColumnList columns;
    for (const auto& c : cases) columns.push_back({std::string("c_") + c.type, c.type});
    columns_.catalogs = {{"main", "MORRICK"}};
    columns_.schemas = {{"main", {"s"}}};
    columns_.listed = {{"main.s", {{"t", "EXTERNAL_TABLE", columns}}}};
    const Strings rows = ReadRows(*Columns("%", "%", "%", "%"));
    ASSERT_EQ(rows.size(), cases.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i], std::string("main|s|t|c_") + cases[i].type + "|" + cases[i].values + "|" +
                             std::to_string(i + 1) + "|YES")
          << cases[i].type;
    }
  }

  ColumnsClient columns_;
};

TEST_F(ColumnsFetcherTest, EveryTypeTextGivesItsOdbcValues) {
  settings_.Set("StringColumnLength", "300");
  settings_.Set("ComplexTypeColumnLength", "4000");
  // BUFFER_LENGTH and CHAR_OCTET_LENGTH count bytes: four a character of narrow text.
  const std::vector<TypeRow> cases = {
      {"int", "4|integer|10|4|0|10|1||-|4|-|-"},
      {"bigint", "-5|bigint|19|8|0|10|1||-|-5|-|-"},
      {"boolean", "-7|boolean|1|1|-|-|1||-|-7|-|-"},
      {"double", "8|double|53|8|-|2|1||-|8|-|-"},
      {"decimal(10,2)", "3|decimal|10|12|2|10|1||-|3|-|-"},
      {"date", "91|date|10|6|-|-|1||-|9|1|-"},
      {"time", "92|time|21|6|-|-|1||-|9|2|-"},
      {"timestamp", "93|timestamp|32|16|3|-|1||-|9|3|-"},
      {"varchar(255)", "12|varchar|255|1020|-|-|1||-|12|-|1020"},
      {"string", "12|string|300|1200|-|-|1||-|12|-|1200"},
      {"array<struct<a:int,b:decimal(5,1)>>", "12|array|4000|16000|-|-|1||-|12|-|16000"},
      {"map<string,int>", "12|map|4000|16000|-|-|1||-|12|-|16000"},
      {"varbinary", "-3|varbinary|32767|32767|-|-|1||-|-3|-|-"},
      // Unusual columns are listed too, never failing the call.
      {"timestamp with time zone", "12|timestamp with time zone|65|260|-|-|1||-|12|-|260"},
      {"unknown", "12|unknown|300|1200|-|-|1||-|12|-|1200"},
      {"uuid", "12|uuid|300|1200|-|-|1||-|12|-|1200"},
      {"decimal", "12|decimal|300|1200|-|-|1||-|12|-|1200"},
      {"varchar(99999999999)", "12|varchar|300|1200|-|-|1||-|12|-|1200"},
  };
  ExpectEachTypeListed(cases);
  EXPECT_EQ(ColumnNames(),
            "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,"
            "BUFFER_LENGTH,DECIMAL_DIGITS,NUM_PREC_RADIX,NULLABLE,REMARKS,COLUMN_DEF,SQL_DATA_TYPE,"
            "SQL_DATETIME_SUB,CHAR_OCTET_LENGTH,ORDINAL_POSITION,IS_NULLABLE");
}

TEST_F(ColumnsFetcherTest, WalksMatchingTablesAndCountsEveryColumnsPosition) {
  columns_.catalogs = {{"fn", "RUNLET"}, {"main", "MORRICK"}, {"other", "HIVE"}};
  columns_.schemas = {{"fn", {"s"}}, {"main", {"sales", "hr"}}};
  // The function-service listing has no columns: they are read table by table.
  columns_.listed = {
      {"fn.s", {{"f1", "EXTERNAL", {}}}},
      {"main.sales",
       {{"orders", "EXTERNAL_TABLE", {{"id", "int"}, {"day", "date"}, {"dx", "int"}}},
        {"order_x", "EXTERNAL_TABLE", {{"d", "int"}}}}},
      {"main.hr", {{"staff", "EXTERNAL_TABLE", {{"name", "string"}}}}}};
  columns_.separate = {{"fn.s.f1", {{"a", "int"}, {"d1", "bigint"}}}};

  const auto position = [](const std::string& row) {
    // catalog|schema|table|column ... |ORDINAL_POSITION|IS_NULLABLE
    const size_t last = row.rfind('|');
    const size_t before = row.rfind('|', last - 1);
    size_t end = 0;
    for (int i = 0; i < 4; ++i) end = row.find('|', end) + 1;
    return row.substr(0, end) + row.substr(before + 1, last - before - 1);
  };
  Strings found;
  for (const std::string& row : ReadRows(*Columns("%", "%", "%", "d_")))
    found.push_back(position(row));
  EXPECT_EQ(found, (Strings{"fn|s|f1|d1|2", "main|sales|orders|dx|3"}));
  EXPECT_EQ(columns_.calls,
            (Strings{"catalogs", "schemas fn", "tables fn RUNLET s  with columns",
                     "columns fn s f1", "schemas main", "tables main MORRICK sales  with columns",
                     "tables main MORRICK hr  with columns", "schemas other"}));

  // The table pattern narrows the listing and then the rows; "_" stands for itself when escaped.
  found.clear();
  columns_.calls.clear();
  for (const std::string& row : ReadRows(*Columns("main", "sales", "order\\_x", "%"))) {
    found.push_back(position(row));
  }
  EXPECT_EQ(found, (Strings{"main|sales|order_x|d|1"}));
  EXPECT_EQ(columns_.calls[2], "tables main MORRICK sales order_x with columns");
}

// An ODBC 2 application reads the datetime types by their old codes.
TEST_F(ColumnsFetcherTest, DatetimeDataTypesFollowTheOdbcVersion) {
  columns_.catalogs = {{"main", "MORRICK"}};
  columns_.schemas = {{"main", {"s"}}};
  columns_.listed = {{"main.s",
                      {{"t",
                        "EXTERNAL_TABLE",
                        {{"d", "date"}, {"t", "time"}, {"ts", "timestamp"}, {"n", "int"}}}}}};
  const struct {
    SQLULEN version;
    // DATA_TYPE of each column
    Strings dataTypes;
  } cases[] = {
      {SQL_OV_ODBC3, {"91", "92", "93", "4"}},
      {SQL_OV_ODBC3_80, {"91", "92", "93", "4"}},
      {SQL_OV_ODBC2, {"9", "10", "11", "4"}},
  };
  for (const auto& c : cases) {
    settings_.SetOdbcVersion(static_cast<int64_t>(c.version));
    Strings dataTypes;
    for (const std::string& row : ReadRows(*Columns("%", "%", "%", "%"))) {
      size_t start = 0;
      for (int i = 0; i < 4; ++i) start = row.find('|', start) + 1;
      dataTypes.push_back(row.substr(start, row.find('|', start) - start));
    }
    EXPECT_EQ(dataTypes, c.dataTypes) << c.version;
  }
}

TEST_F(ColumnsFetcherTest, OdbcTwoSeesTwelveColumnsAndFailuresEndTheCall) {
  columns_.catalogs = {{"fn", "RUNLET"}};
  columns_.schemas = {{"fn", {"s"}}};
  columns_.listed = {{"fn.s", {{"f1", "EXTERNAL", {}}}}};
  columns_.separate = {{"fn.s.f1", {{"amount", "decimal(10,2)"}}}};
  settings_.SetOdbcVersion(SQL_OV_ODBC2);
  auto fetcher = Columns("%", "%", "%", "%");
  EXPECT_EQ(ColumnNames(),
            "TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,COLUMN_NAME,DATA_TYPE,TYPE_NAME,PRECISION,"
            "LENGTH,SCALE,RADIX,NULLABLE,REMARKS");
  ASSERT_EQ(fetcher->FetchNextRow(), SQL_SUCCESS);
  EXPECT_EQ(CellText(fetcher->DataColumns()[6]), "10");  // PRECISION is COLUMN_SIZE
  EXPECT_EQ(CellText(fetcher->DataColumns()[8]), "2");   // SCALE is DECIMAL_DIGITS

  columns_.failColumns = true;
  try {
    Columns("%", "%", "%", "%");
    ADD_FAILURE() << "the failed table read was not reported";
  } catch (const SqlException& error) {
    EXPECT_EQ(error.GetSqlState(), "HY000");
  }
}

// Under UseWCharForStringTypes a text column is listed with the wide type its result column is
// described with; its lengths still count bytes, four a character (a UTF-16 surrogate pair).
TEST_F(ColumnsFetcherTest, WideStringTypesAreListedAsWideTypes) {
  settings_.Set("UseWCharForStringTypes", "1");
  settings_.Set("StringColumnLength", "300");
  ExpectEachTypeListed({
      {"varchar(255)", "-9|varchar|255|1020|-|-|1||-|-9|-|1020"},
      {"char(3)", "-8|char|3|12|-|-|1||-|-8|-|12"},
      {"string", "-9|string|300|1200|-|-|1||-|-9|-|1200"},
      {"int", "4|integer|10|4|0|10|1||-|4|-|-"},
  });
}

}  // namespace

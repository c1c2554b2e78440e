// The catalog functions through the driver manager against the local test service: SQLTables'
// special forms, patterns and type lists, ODBC 2 column names, the empty result sets, and
// SQLGetTypeInfo; and pyodbc's cursor.tables() over the same service.
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "local_service_test_base.h"
#include "shell_command.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

using Strings = std::vector<std::string>;
constexpr const char* kCatalog = "ZylDataCatalog";

class CatalogTest : public LocalServiceTest {
 protected:
  // The databases of `folder` in place of the bundled sample.
  void StartServiceOver(const std::string& folder) {
    quarlo_local::LocalServiceOptions options;
    options.data_folder = folder;
    StartService(options);
  }

  // A null argument is passed as NULL.
  static SQLCHAR* Arg(const char* text) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
  }
  SQLRETURN Tables(const char* catalog, const char* schema, const char* table, const char* types) {
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return SQLTables(stmt_, Arg(catalog), SQL_NTS, Arg(schema), SQL_NTS, Arg(table), SQL_NTS,
                     Arg(types), SQL_NTS);
  }

  Strings Rows() { return RowsAsText(); }
  // Column `c` of every remaining row.
  Strings Column(size_t c) {
    Strings cells;
    for (const std::string& row : Rows()) {
      size_t start = 0;
      for (size_t i = 1; i < c; ++i) start = row.find('|', start) + 1;
      cells.push_back(row.substr(start, row.find('|', start) - start));
    }
    return cells;
  }
  std::string ColumnNames() {
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt_, &columns);
    std::string names;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      SQLCHAR name[64] = {};
      SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(stmt_, c, name, sizeof name, &length, &type, &size, &digits, &nullable);
      names += (c > 1 ? "," : "") + std::string(reinterpret_cast<char*>(name));
    }
    return names;
  }
  int Requests(const std::string& operation) {
    const auto counts = service_->Requests().Counts();
    const auto found = counts.find(operation);
    return found == counts.end() ? 0 : found->second;
  }
};

// A database "default" whose names tell the patterns apart, with more tables than one page of
// the service's table list holds.
void WritePatternDatabase(const std::string& folder) {
  std::string script =
      "CREATE TABLE t_1 (a INTEGER); CREATE TABLE tx1 (a INTEGER);"
      "CREATE TABLE \"a.b\" (a INTEGER); CREATE TABLE axb (a INTEGER);"
      "CREATE TABLE orders (a INTEGER);";
  for (int i = 0; i < 60; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%03d", i);
    script += std::string("CREATE TABLE ") + name + " (a INTEGER);";
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder + "/default.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(CatalogTest, SpecialFormsListCatalogsSchemasAndTableTypes) {
  Connect();
  ASSERT_EQ(Tables("%", "", "", nullptr), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(Rows(), (Strings{"ZylDataCatalog|-|-|-|-", "runlet_catalog|-|-|-|-"}));

  ASSERT_EQ(Tables("", "%", "", nullptr), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(Rows(), (Strings{"-|default|-|-|-", "-|shop|-|-|-"}));

  const int listings = Requests("ListDataCatalogs");
  for (const char* types : {"%", static_cast<const char*>(nullptr)}) {
    ASSERT_EQ(Tables("", "", "", types), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(Column(4), (Strings{"EXTERNAL_TABLE", "MANAGED_TABLE", "SYSTEM TABLE", "TABLE",
                                  "VIEW", "VIRTUAL_VIEW"}));
  }
  EXPECT_EQ(Requests("ListDataCatalogs"), listings);
}

TEST_F(CatalogTest, AllTablesOfEveryCatalogAndTypeLists) {
  Connect();
  ASSERT_EQ(Tables(nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  const Strings all = Rows();
  for (const char* row :
       {"ZylDataCatalog|default|all_types|TABLE|", "ZylDataCatalog|shop|customers|TABLE|",
        "ZylDataCatalog|shop|orders|TABLE|", "runlet_catalog|inventory|parts|TABLE|"}) {
    EXPECT_NE(std::find(all.begin(), all.end(), row), all.end()) << row;
  }

  ASSERT_EQ(Tables(nullptr, nullptr, nullptr, "'TABLE','VIEW'"), SQL_SUCCESS);
  EXPECT_EQ(Rows(), all);
  ASSERT_EQ(Tables(nullptr, nullptr, nullptr, "TABLE, VIEW"), SQL_SUCCESS);
  EXPECT_EQ(Rows(), all);

  const int listings = Requests("ListDataCatalogs");
  ASSERT_EQ(Tables(nullptr, nullptr, nullptr, "VIEW"), SQL_SUCCESS);
  EXPECT_EQ(Rows(), Strings{});
  EXPECT_EQ(Requests("ListDataCatalogs"), listings);
}

TEST_F(CatalogTest, PatternsIdentifiersAndPagedLists) {
  TempDir data;
  WritePatternDatabase(data.path());
  StartServiceOver(data.path());
  Connect();
  struct Case {
    const char* table;
    bool metadataId;
    Strings names;
  };
  for (const Case& c : std::vector<Case>{
           {"t\\_1", false, {"t_1"}},
           {"t_1", false, {"t_1", "tx1"}},
           {"a.b", false, {"a.b"}},
           {"ORDERS", false, {}},
           {"ORDERS", true, {"orders"}},
           {"\"ORDERS\"", true, {"orders"}},
           {"T_1", true, {"t_1"}},
           {"p05%",
            false,
            {"p050", "p051", "p052", "p053", "p054", "p055", "p056", "p057", "p058", "p059"}}}) {
    SCOPED_TRACE(c.table);
    SQLSetStmtAttr(stmt_, SQL_ATTR_METADATA_ID,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(c.metadataId)), 0);
    ASSERT_EQ(Tables(kCatalog, "default", c.table, "TABLE"), SQL_SUCCESS)
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
    Strings names = Column(3);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
  }
  // More than one page of the service's list: every page's tables, once each.
  SQLSetStmtAttr(stmt_, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_FALSE), 0);
  ASSERT_EQ(Tables(kCatalog, "default", "%", nullptr), SQL_SUCCESS);
  EXPECT_EQ(Rows().size(), 65u);
  EXPECT_GE(Requests("ListTableMetadata"), 2);
}

TEST_F(CatalogTest, SingleCatalogAndSchemaPinTheWalk) {
  Connect("UseSingleCatalogAndSchema=1;Catalog=zyldatacatalog;Schema=shop");
  ASSERT_EQ(Tables("%", "", "", nullptr), SQL_SUCCESS);
  EXPECT_EQ(Rows(), (Strings{"ZylDataCatalog|-|-|-|-"}));
  ASSERT_EQ(Tables(nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  Strings names = Column(3);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"customer_totals", "customers", "orders"}));
}

TEST_F(CatalogTest, Odbc2NamesAndColumnDescriptions) {
  Connect("", SQL_OV_ODBC2);
  ASSERT_EQ(Tables("%", "", "", nullptr), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(ColumnNames(), "TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,TABLE_TYPE,REMARKS");
  struct Described {
    SQLUSMALLINT column;
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT nullable;
  };
  for (const Described& d : std::vector<Described>{{2, SQL_VARCHAR, 256, SQL_NULLABLE},
                                                   {3, SQL_VARCHAR, 1024, SQL_NO_NULLS}}) {
    SQLCHAR name[64] = {};
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(stmt_, d.column, name, sizeof name, &length, &type, &size, &digits,
                             &nullable),
              SQL_SUCCESS);
    EXPECT_EQ(type, d.type);
    EXPECT_EQ(size, d.size);
    EXPECT_EQ(nullable, d.nullable);
  }
}

TEST_F(CatalogTest, PrimaryKeysHaveSixColumnsAndNoRows) {
  Connect();
  ASSERT_EQ(
      SQLPrimaryKeys(stmt_, Arg(kCatalog), SQL_NTS, Arg("shop"), SQL_NTS, Arg("orders"), SQL_NTS),
      SQL_SUCCESS);
  EXPECT_EQ(ColumnNames(), "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,KEY_SEQ,PK_NAME");
  SQLCHAR name[64] = {};
  SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeCol(stmt_, 5, name, sizeof name, &length, &type, &size, &digits, &nullable),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_SMALLINT);
  EXPECT_EQ(nullable, SQL_NO_NULLS);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
}

TEST_F(CatalogTest, TypeInfoAllOneNoneAndUnknown) {
  Connect("StringColumnLength=1000");
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_ALL_TYPES), SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  const Strings all = Rows();
  ASSERT_EQ(all.size(), 25u);
  EXPECT_EQ(all.front().substr(0, 12), "boolean|-7|1");
  EXPECT_NE(std::find(all.begin(), all.end(),
                      "string|12|1000|'|'|length|1|1|3|-|0|-|string|-|-|12|-|-|-"),
            all.end());

  SQLFreeStmt(stmt_, SQL_CLOSE);
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_DATE), SQL_SUCCESS);
  EXPECT_EQ(Column(2), (Strings{"9"}));

  SQLFreeStmt(stmt_, SQL_CLOSE);
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_TYPE_TIME), SQL_SUCCESS);
  SQLSMALLINT columns = 0;
  EXPECT_EQ(SQLNumResultCols(stmt_, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 19);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);

  // The old code of the time type has no row either.
  SQLFreeStmt(stmt_, SQL_CLOSE);
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_TIME), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
}

// pyodbc reads the result through SQLDescribeCol and SQLGetData in its own ways.
TEST_F(CatalogTest, PyodbcListsTheSampleTables) {
  StartService();
  setenv("QUARLO_TEST_CONNECTION", ConnectionString("").c_str(), 1);
  const std::string environment = SanitizerEnvironment();
  const char* script =
      "import os, pyodbc\n"
      "c = pyodbc.connect(os.environ['QUARLO_TEST_CONNECTION'], autocommit=True).cursor()\n"
      "rows = c.tables(catalog='ZylDataCatalog', schema='shop').fetchall()\n"
      "print(sorted(r[2] + ':' + r[3] for r in rows))\n"
      "print(len(c.tables(tableType='VIEW').fetchall()))\n";
  const std::string output =
      RunCommand(environment + "/usr/bin/python3 -c \"" + script + "\" 2>&1");
  unsetenv("QUARLO_TEST_CONNECTION");
  EXPECT_EQ(output, "['customer_totals:TABLE', 'customers:TABLE', 'orders:TABLE']\n0\n");
}

}  // namespace
}  // namespace quarlo::testing

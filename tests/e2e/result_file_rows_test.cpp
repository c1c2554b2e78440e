// Rows read through the driver manager from every fetcher: a result file read in the format of
// its statement's kind whatever its column names hold, and a bound rowset's status records
// naming the row and column of their cell, through SQLFetchScroll and SQLExtendedFetch.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "local_service_test_base.h"

namespace quarlo::testing {
namespace {

class ResultFileRowsTest : public LocalServiceTest {
 protected:
  SQLRETURN ExecDirect(const std::string& query) {
    return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())),
                         SQL_NTS);
  }
  void Reconnect(const std::string& settings) {
    FreeHandles();
    ASSERT_NO_FATAL_FAILURE(Connect(settings));
  }
};

// A column name with a tab and a line break makes no other format of a query's file.
TEST_F(ResultFileRowsTest, EveryFetcherReadsTheRowsWhateverTheColumnNamesHold) {
  for (const char* fetcher : {"Brelk", "GetQueryResultsStream", "GetQueryResults"}) {
    SCOPED_TRACE(fetcher);
    ASSERT_NO_FATAL_FAILURE(Reconnect(std::string("ResultFetcher=") + fetcher + ";"));
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect("SELECT 1 AS \"a\tb\nc\", 2 AS d UNION ALL SELECT 3, 4")))
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(RowsAsText(), (std::vector<std::string>{"1|2", "3|4"}));
    // A listing's file has lines of plain names.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect("SHOW TABLES"))) << Diagnostic(SQL_HANDLE_STMT, stmt_);
    const std::vector<std::string> tables = RowsAsText();
    EXPECT_NE(std::find(tables.begin(), tables.end(), "numbers"), tables.end());
    SQLFreeStmt(stmt_, SQL_CLOSE);
  }
}

using RecordPlace = std::tuple<std::string, SQLLEN, SQLINTEGER>;

std::vector<RecordPlace> RecordPlaces(SQLHSTMT stmt) {
  std::vector<RecordPlace> places;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLCHAR message[256] = {};
    if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, state, &native, message, sizeof message, &length) !=
        SQL_SUCCESS) {
      break;
    }
    SQLLEN row = 0;
    SQLINTEGER column = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(
        SQLGetDiagField(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr),
        SQL_SUCCESS);
    places.emplace_back(reinterpret_cast<char*>(state), row, column);
  }
  return places;
}

// Row 2's m is out of SQL_C_UTINYINT's range (22003); every name is cut to 3 bytes (01004).
TEST_F(ResultFileRowsTest, EachCellRecordOfABoundRowsetNamesItsRowAndColumn) {
  const std::vector<RecordPlace> expected = {
      {"01004", 1, 3}, {"22003", 2, 2}, {"01004", 2, 3}, {"01004", 3, 3}};
  ASSERT_NO_FATAL_FAILURE(Connect());
  for (const bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "SQLExtendedFetch" : "SQLFetchScroll");
    constexpr SQLULEN kRows = 3;
    ASSERT_EQ(SQLSetStmtAttr(stmt_, extended ? SQL_ROWSET_SIZE : SQL_ATTR_ROW_ARRAY_SIZE,
                             reinterpret_cast<SQLPOINTER>(kRows), 0),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(
        ExecDirect("SELECT n, CASE WHEN n = 2 THEN 300 ELSE n END AS m, name FROM numbers "
                   "WHERE n <= 3 ORDER BY n")))
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
    SQLINTEGER n[kRows] = {};
    SQLLEN nLength[kRows] = {};
    SQLCHAR m[kRows] = {};
    SQLLEN mLength[kRows] = {};
    SQLCHAR name[kRows][4] = {};
    SQLLEN nameLength[kRows] = {};
    ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, n, 0, nLength), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_UTINYINT, m, 0, mLength), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_CHAR, name, sizeof name[0], nameLength), SQL_SUCCESS);
    SQLULEN fetched = 0;
    SQLUSMALLINT statuses[kRows] = {};
    SQLRETURN rc = SQL_ERROR;
    if (extended) {
      rc = SQLExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &fetched, statuses);
    } else {
      rc = SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0);
    }
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(RecordPlaces(stmt_), expected);
    SQLFreeStmt(stmt_, SQL_CLOSE);
    SQLFreeStmt(stmt_, SQL_UNBIND);
    ASSERT_EQ(SQLSetStmtAttr(stmt_, extended ? SQL_ROWSET_SIZE : SQL_ATTR_ROW_ARRAY_SIZE,
                             reinterpret_cast<SQLPOINTER>(1), 0),
              SQL_SUCCESS);
  }
}

}  // namespace
}  // namespace quarlo::testing

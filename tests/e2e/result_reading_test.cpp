// Reading results through the driver manager against the local test service, the way
// applications read them: catalog results through bound columns give the rows SQLGetData gives;
// a value the service sent that its column's type cannot hold costs only the reads of it as that
// type; a number read as text in parts ends.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "local_service_test_base.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

using Strings = std::vector<std::string>;

// Made before the service and removed after it has stopped.
struct DataFolder {
  TempDir data_;
};

class ResultReadingTest : private DataFolder, public LocalServiceTest {
 protected:
  // Three tables, and a DATE column whose fourth value is no date (SQLite keeps any text).
  ResultReadingTest() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(data_.File("default.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TABLE days (n INTEGER, d DATE);"
                           "INSERT INTO days VALUES (1, '2023-02-01'), (2, '2023-02-02'),"
                           " (3, '2023-02-03'), (4, '2023-02-29'), (5, '2023-02-05'),"
                           " (6, '2023-02-06'), (7, '2023-02-07');"
                           "CREATE TABLE nights (a INTEGER); CREATE TABLE weeks (a INTEGER);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    quarlo_local::LocalServiceOptions options;
    options.data_folder = data_.path();
    StartService(options);
  }

  void Run(const char* sql) {
    SQLFreeStmt(stmt_, SQL_CLOSE);
    ASSERT_EQ(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS),
              SQL_SUCCESS)
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
  }

  // Every row through SQLGetData, its cells as text joined by "|" ("-" for NULL).
  Strings RowsByGetData() { return RowsAsText(); }

  // The same rows with every column bound as text, `rowsetSize` rows per SQLFetch.
  Strings RowsByBoundColumns(SQLULEN rowsetSize) {
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQLNumResultCols(stmt_, &columns), SQL_SUCCESS);
    constexpr SQLLEN kWidth = 128;
    std::vector<char> texts(static_cast<size_t>(columns) * rowsetSize * kWidth);
    std::vector<SQLLEN> lengths(static_cast<size_t>(columns) * rowsetSize);
    SQLULEN fetched = 0;
    EXPECT_EQ(
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowsetSize), 0),
        SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    for (SQLSMALLINT c = 0; c < columns; ++c) {
      const size_t first = static_cast<size_t>(c) * rowsetSize;
      EXPECT_EQ(SQLBindCol(stmt_, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR,
                           &texts[first * kWidth], kWidth, &lengths[first]),
                SQL_SUCCESS);
    }
    Strings rows;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS) {
      for (SQLULEN r = 0; r < fetched; ++r) {
        std::string row;
        for (SQLSMALLINT c = 0; c < columns; ++c) {
          const size_t cell = static_cast<size_t>(c) * rowsetSize + r;
          row += (c > 0 ? "|" : "") + (lengths[cell] == SQL_NULL_DATA
                                           ? std::string("-")
                                           : std::string(&texts[cell * kWidth]));
        }
        rows.push_back(row);
      }
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << Diagnostic(SQL_HANDLE_STMT, stmt_);
    SQLFreeStmt(stmt_, SQL_UNBIND);
    SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    return rows;
  }
};

TEST_F(ResultReadingTest, CatalogRowsThroughBoundColumnsAreTheRowsOfGetData) {
  Connect();
  const auto tables = [this] {
    SQLFreeStmt(stmt_, SQL_CLOSE);
    ASSERT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, nullptr, 0,
                        reinterpret_cast<SQLCHAR*>(const_cast<char*>("TABLE")), SQL_NTS),
              SQL_SUCCESS)
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
  };
  const auto types = [this] {
    SQLFreeStmt(stmt_, SQL_CLOSE);
    ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_ALL_TYPES), SQL_SUCCESS)
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
  };
  for (const auto& call : {std::function<void()>(tables), std::function<void()>(types)}) {
    ASSERT_NO_FATAL_FAILURE(call());
    const Strings expected = RowsByGetData();
    ASSERT_GE(expected.size(), 3u);
    for (const SQLULEN rowsetSize : {SQLULEN{1}, SQLULEN{2}}) {
      ASSERT_NO_FATAL_FAILURE(call());
      EXPECT_EQ(RowsByBoundColumns(rowsetSize), expected) << "rowset size " << rowsetSize;
    }
  }
}

TEST_F(ResultReadingTest, AnImpossibleDateFailsOnlyReadsOfItAsADate) {
  Connect();
  // Unbound, the row is fetched; as a date the cell fails, which returns nothing, so it can still
  // be read as text: the service's text.
  ASSERT_NO_FATAL_FAILURE(Run("SELECT d FROM days WHERE n = 4"));
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  SQL_DATE_STRUCT date{};
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_TYPE_DATE, &date, sizeof date, &length), SQL_ERROR);
  EXPECT_EQ(Diagnostic(SQL_HANDLE_STMT, stmt_).substr(0, 5), "22018");
  char text[16] = {};
  ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "2023-02-29");

  // Bound in a rowset of seven, only its row is lost.
  ASSERT_NO_FATAL_FAILURE(Run("SELECT n, d FROM days ORDER BY n"));
  constexpr SQLULEN kRows = 7;
  SQLINTEGER numbers[kRows] = {};
  SQL_DATE_STRUCT dates[kRows] = {};
  SQLLEN numberLengths[kRows] = {}, dateLengths[kRows] = {};
  SQLUSMALLINT statuses[kRows] = {};
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, numbers, 0, numberLengths), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_TYPE_DATE, dates, 0, dateLengths), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS_WITH_INFO) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(Diagnostic(SQL_HANDLE_STMT, stmt_).substr(0, 5), "22018");
  EXPECT_EQ(fetched, kRows);
  for (SQLULEN row = 0; row < kRows; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(statuses[row], row == 3 ? SQL_ROW_ERROR : SQL_ROW_SUCCESS);
    if (row == 3) continue;
    EXPECT_EQ(numbers[row], static_cast<SQLINTEGER>(row + 1));
    EXPECT_EQ(dates[row].day, row + 1);
  }
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
}

TEST_F(ResultReadingTest, NumbersReadAsTextInPartsEnd) {
  Connect();
  ASSERT_NO_FATAL_FAILURE(Run("SELECT 0.1 + 0.2, 5e-324"));
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  char text[7] = {};
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(text, "0.3000");
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_NO_DATA);
  // A subnormal double is its value.
  double tiny = 0;
  ASSERT_EQ(SQLGetData(stmt_, 2, SQL_C_DOUBLE, &tiny, 0, &length), SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(tiny, 5e-324);
}

}  // namespace
}  // namespace quarlo::testing

// Reading results through the driver manager against the local test service, the way
// applications read them: catalog results through bound columns give the rows SQLGetData gives;
// a value the service sent that its column's type cannot hold costs only the reads of it as that
// type; a number read as text in parts ends.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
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
                           "CREATE TABLE nights (a INTEGER); CREATE TABLE weeks (a INTEGER);"
                           // Texts a column's type cannot hold, kept as SQLite keeps them.
                           "CREATE TABLE cells (name TEXT, i INTEGER, big BIGINT, dbl DOUBLE,"
                           " flag BOOLEAN, day DATE, at TIMESTAMP, clock TIME, bin VARBINARY(4));"
                           "INSERT INTO cells (name, i, big, dbl, flag, day, at, clock) VALUES"
                           " ('odd', '1.5', '2.5', '0x1p3', 'tru', '0000-01-01',"
                           "  '2024-01-02 24:00:00', '24:00:00'),"
                           " ('hex', '0x10', NULL, NULL, 'yes', NULL, '0000-01-01 00:00:00', NULL),"
                           " ('fine', 42, NULL, NULL, 1, '2024-01-02',"
                           "  '2024-01-31 23:59:59.123456789', '10:20:30.5'),"
                           " ('tiny', NULL, NULL, NULL, NULL, NULL, '2024-01-31 23:59:59.000001',"
                           "  NULL);",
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
  EXPECT_EQ(Diagnostic(SQL_HANDLE_STMT, stmt_).substr(0, 5), "22008");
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
  EXPECT_EQ(Diagnostic(SQL_HANDLE_STMT, stmt_).substr(0, 5), "22008");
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
  // The rest of the text comes in the next parts, then the column ends.
  std::string rest;
  SQLRETURN rc;
  for (int call = 0;
       call < 8 && SQL_SUCCEEDED(rc = SQLGetData(stmt_, 1, SQL_C_CHAR, text, sizeof text, &length));
       ++call) {
    rest += text;
  }
  EXPECT_EQ(rc, SQL_NO_DATA);
  EXPECT_EQ(rest, "0000000000004");
  // A subnormal double is its value.
  double tiny = 0;
  ASSERT_EQ(SQLGetData(stmt_, 2, SQL_C_DOUBLE, &tiny, 0, &length), SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(tiny, 5e-324);
}

// One column of one row read by SQLGetData until the column ends, as ODBC's "Retrieving Data with
// SQLGetData" and sql-to-c-*.md give it: each call's answer joined by "|" (the value; "~" after a
// part cut with 01004; NULL for SQL_NULL_DATA; <SQLSTATE> for an error; END for SQL_NO_DATA).
struct GetDataCase {
  const char* sql;
  SQLSMALLINT cType;
  SQLLEN bufferLength;
  const char* calls;
};

std::string ValueText(SQLSMALLINT cType, const unsigned char* buffer) {
  char text[64];
  switch (cType) {
    case SQL_C_SLONG:
      return std::to_string(*reinterpret_cast<const SQLINTEGER*>(buffer));
    case SQL_C_SBIGINT:
      return std::to_string(*reinterpret_cast<const SQLBIGINT*>(buffer));
    case SQL_C_DOUBLE:
      std::snprintf(text, sizeof text, "%g", *reinterpret_cast<const double*>(buffer));
      return text;
    case SQL_C_BIT:
      return std::to_string(*buffer);
    case SQL_C_TYPE_DATE: {
      const auto* d = reinterpret_cast<const SQL_DATE_STRUCT*>(buffer);
      std::snprintf(text, sizeof text, "%04d-%02u-%02u", d->year, d->month, d->day);
      return text;
    }
    case SQL_C_TYPE_TIME: {
      const auto* t = reinterpret_cast<const SQL_TIME_STRUCT*>(buffer);
      std::snprintf(text, sizeof text, "%02u:%02u:%02u", t->hour, t->minute, t->second);
      return text;
    }
    case SQL_C_TYPE_TIMESTAMP: {
      const auto* t = reinterpret_cast<const SQL_TIMESTAMP_STRUCT*>(buffer);
      std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t->year, t->month,
                    t->day, t->hour, t->minute, t->second, static_cast<unsigned>(t->fraction));
      return text;
    }
    case SQL_C_BINARY:
      return "bytes";
    default:
      return reinterpret_cast<const char*>(buffer);
  }
}

TEST_F(ResultReadingTest, EveryColumnEndsAndGivesWhatTheServiceSent) {
  const GetDataCase cases[] = {
      // Whole and once for a fixed-length C type, whatever the column's type.
      {"SELECT CAST('42' AS VARCHAR(10))", SQL_C_SLONG, 0, "42|END"},
      {"SELECT CAST('42' AS VARCHAR(10))", SQL_C_SBIGINT, 0, "42|END"},
      {"SELECT CAST('42' AS VARCHAR(10))", SQL_C_DOUBLE, 0, "42|END"},
      {"SELECT CAST('1' AS VARCHAR(10))", SQL_C_BIT, 0, "1|END"},
      {"SELECT CAST('2024-01-02' AS VARCHAR(10))", SQL_C_TYPE_DATE, 0, "2024-01-02|END"},
      {"SELECT CAST('42' AS VARCHAR(10))", SQL_C_CHAR, 2, "4~|2|END"},
      // A NULL once, for every column type.
      {"SELECT CAST(NULL AS VARCHAR(10))", SQL_C_CHAR, 16, "NULL|END"},
      {"SELECT CAST(NULL AS VARCHAR(10))", SQL_C_SLONG, 0, "NULL|END"},
      {"SELECT bin FROM cells WHERE name = 'odd'", SQL_C_BINARY, 16, "NULL|END"},
      {"SELECT CAST(NULL AS INTEGER)", SQL_C_CHAR, 16, "NULL|END"},
      {"SELECT day FROM cells WHERE name = 'hex'", SQL_C_TYPE_DATE, 0, "NULL|END"},
      // An unreadable value as text: its column type's rule, and the rest in parts.
      {"SELECT d FROM days WHERE n = 4", SQL_C_CHAR, 5, "<22003>"},
      {"SELECT d FROM days WHERE n = 4", SQL_C_CHAR, 11, "2023-02-29|END"},
      {"SELECT i FROM cells WHERE name = 'odd'", SQL_C_CHAR, 2, "1~|.~|5|END"},
      // Integer texts with more after the digits, and hexadecimal floating texts.
      {"SELECT i FROM cells WHERE name = 'odd'", SQL_C_CHAR, 16, "1.5|END"},
      {"SELECT i FROM cells WHERE name = 'odd'", SQL_C_SLONG, 0, "<22018>"},
      {"SELECT big FROM cells WHERE name = 'odd'", SQL_C_SBIGINT, 0, "<22018>"},
      {"SELECT i FROM cells WHERE name = 'hex'", SQL_C_CHAR, 16, "0x10|END"},
      {"SELECT i FROM cells WHERE name = 'hex'", SQL_C_SLONG, 0, "<22018>"},
      {"SELECT dbl FROM cells WHERE name = 'odd'", SQL_C_CHAR, 16, "0x1p3|END"},
      {"SELECT dbl FROM cells WHERE name = 'odd'", SQL_C_DOUBLE, 0, "<22018>"},
      {"SELECT i FROM cells WHERE name = 'fine'", SQL_C_CHAR, 16, "42|END"},
      // Booleans are true and false only.
      {"SELECT flag FROM cells WHERE name = 'odd'", SQL_C_CHAR, 16, "tru|END"},
      {"SELECT flag FROM cells WHERE name = 'odd'", SQL_C_BIT, 0, "<22018>"},
      {"SELECT flag FROM cells WHERE name = 'hex'", SQL_C_BIT, 0, "<22018>"},
      {"SELECT flag FROM cells WHERE name = 'fine'", SQL_C_BIT, 0, "1|END"},
      {"SELECT flag FROM cells WHERE name = 'fine'", SQL_C_CHAR, 16, "1|END"},
      // Fields outside their type's.
      {"SELECT day FROM cells WHERE name = 'odd'", SQL_C_CHAR, 16, "0000-01-01|END"},
      {"SELECT day FROM cells WHERE name = 'odd'", SQL_C_TYPE_DATE, 0, "<22008>"},
      {"SELECT at FROM cells WHERE name = 'odd'", SQL_C_CHAR, 32, "2024-01-02 24:00:00|END"},
      {"SELECT at FROM cells WHERE name = 'odd'", SQL_C_TYPE_TIMESTAMP, 0, "<22008>"},
      {"SELECT at FROM cells WHERE name = 'hex'", SQL_C_TYPE_TIMESTAMP, 0, "<22008>"},
      {"SELECT clock FROM cells WHERE name = 'odd'", SQL_C_CHAR, 16, "24:00:00|END"},
      {"SELECT clock FROM cells WHERE name = 'odd'", SQL_C_TYPE_TIME, 0, "<22008>"},
      {"SELECT day FROM cells WHERE name = 'fine'", SQL_C_TYPE_DATE, 0, "2024-01-02|END"},
      // A timestamp's text carries the service's fraction, cut by the timestamp's rule.
      {"SELECT at FROM cells WHERE name = 'fine'", SQL_C_CHAR, 32,
       "2024-01-31 23:59:59.123456789|END"},
      {"SELECT at FROM cells WHERE name = 'fine'", SQL_C_TYPE_TIMESTAMP, 0,
       "2024-01-31 23:59:59.123456789|END"},
      {"SELECT at FROM cells WHERE name = 'tiny'", SQL_C_CHAR, 32,
       "2024-01-31 23:59:59.000001|END"},
      {"SELECT at FROM cells WHERE name = 'fine'", SQL_C_CHAR, 20,
       "2024-01-31 23:59:59~|.123456789|END"},
      {"SELECT at FROM cells WHERE name = 'fine'", SQL_C_CHAR, 19, "<22003>"},
      {"SELECT clock FROM cells WHERE name = 'fine'", SQL_C_CHAR, 16, "10:20:30.500|END"},
  };
  Connect();
  for (const GetDataCase& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + " as C type " + std::to_string(c.cType) + " into " +
                 std::to_string(c.bufferLength));
    ASSERT_NO_FATAL_FAILURE(Run(c.sql));
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
    std::string calls;
    bool ended = false;
    for (int call = 0; call < 8 && !ended; ++call) {
      alignas(8) unsigned char buffer[64] = {};
      SQLLEN indicator = 0;
      const SQLRETURN rc = SQLGetData(stmt_, 1, c.cType, buffer, c.bufferLength, &indicator);
      if (call > 0) calls += "|";
      if (rc == SQL_NO_DATA) {
        calls += "END";
        ended = true;
      } else if (rc == SQL_ERROR) {
        calls += "<" + Diagnostic(SQL_HANDLE_STMT, stmt_).substr(0, 5) + ">";
        break;
      } else if (indicator == SQL_NULL_DATA) {
        calls += "NULL";
      } else {
        calls += ValueText(c.cType, buffer);
        if (rc == SQL_SUCCESS_WITH_INFO) {
          calls += Diagnostic(SQL_HANDLE_STMT, stmt_).substr(0, 5) == "01004" ? "~" : "?";
        }
      }
    }
    EXPECT_EQ(calls, c.calls);
    if (!ended) continue;
    // A column that ended has nothing for any C type.
    char text[16];
    SQLLEN indicator = 0;
    const SQLSMALLINT other = c.cType == SQL_C_CHAR ? SQL_C_SLONG : SQL_C_CHAR;
    EXPECT_EQ(SQLGetData(stmt_, 1, other, text, sizeof text, &indicator), SQL_NO_DATA)
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
  }
}

}  // namespace
}  // namespace quarlo::testing

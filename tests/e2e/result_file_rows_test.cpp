// Rows read through the driver manager from every fetcher: a result file whose lines are read
// in the order its statement's kind gives (a query's CSV first, a listing's tab-separated first)
// whatever its column names hold, and a bound rowset's status records naming the row and column
// of their cell, through SQLFetchScroll and SQLExtendedFetch.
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

// Each test runs statements on the fixture's `stmt_` and turns what the application sees (values,
// row statuses, diagnostic records) into plain strings or tuples that one comparison can check.
// Where the fetcher matters, the connection is rebuilt for each one, since `ResultFetcher` is a
// connection setting. The last test replaces the service's data with rows of its own: a fault rule
// answers for the two query operations, and an overwritten result file serves `Brelk`. The
// statement is reused between passes, so each pass must close its cursor and drop bindings to its
// local arrays before the next begins.
class ResultFileRowsTest : public LocalServiceTest {
 protected:
  // SQLExecDirect takes a non-const pointer, hence the cast; SQL_NTS means the text ends at its
  // first zero byte. The return code goes back unchecked, so that the caller can print the
  // diagnostics of its own statement.
  SQLRETURN ExecDirect(const std::string& query) {
    return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())),
                         SQL_NTS);
  }
  void Reconnect(const std::string& settings) {
    FreeHandles();
    // A failed ASSERT inside Connect only leaves Connect; this macro makes the failure end
    // Reconnect as well, and callers wrap Reconnect for the same reason.
    ASSERT_NO_FATAL_FAILURE(Connect(settings));
  }
};

// A column name with a tab and a line break makes no other format of a query's file.
TEST_F(ResultFileRowsTest, EveryFetcherReadsTheRowsWhateverTheColumnNamesHold) {
  for (const char* fetcher : {"Brelk", "GetQueryResultsStream", "GetQueryResults"}) {
    SCOPED_TRACE(fetcher);
    ASSERT_NO_FATAL_FAILURE(Reconnect(std::string("ResultFetcher=") + fetcher + ";"));
    // The C++ escapes put a real tab and a real line break into the quoted label, so the name
    // `a\tb\nc` spans two physical lines wherever it is written raw.
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect("SELECT 1 AS \"a\tb\nc\", 2 AS d UNION ALL SELECT 3, 4")))
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(RowsAsText(), (std::vector<std::string>{"1|2", "3|4"}));
    // A listing's file has lines of plain names.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect("SHOW TABLES"))) << Diagnostic(SQL_HANDLE_STMT, stmt_);
    const std::vector<std::string> tables = RowsAsText();
    // Only the presence of `numbers` is required, so further tables in the listing do not matter.
    EXPECT_NE(std::find(tables.begin(), tables.end(), "numbers"), tables.end());
    SQLFreeStmt(stmt_, SQL_CLOSE);
  }
}

using RecordPlace = std::tuple<std::string, SQLLEN, SQLINTEGER>;

// Walks the statement's records from number 1 until the answer is not SQL_SUCCESS, normally
// SQL_NO_DATA past the last one. A message must fit the 256-byte buffer, or SQL_SUCCESS_WITH_INFO
// ends the walk there. Call it right after the fetch: the next call on the statement may discard
// the records.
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
    // The two fields differ in type: the row number is written as an SQLLEN, the column number as
    // an SQLINTEGER, so the variables must match.
    SQLLEN row = 0;
    SQLINTEGER column = 0;
    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that has
    // a value.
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
  // Records come by row, then by column. Row 2 has two of them: the failed m does not stop the
  // name after it from being converted and cut.
  const std::vector<RecordPlace> expected = {
      {"01004", 1, 3}, {"22003", 2, 2}, {"01004", 2, 3}, {"01004", 3, 3}};
  ASSERT_NO_FATAL_FAILURE(Connect());
  for (const bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "SQLExtendedFetch" : "SQLFetchScroll");
    constexpr SQLULEN kRows = 3;
    // SQLFetchScroll reads its rowset size from SQL_ATTR_ROW_ARRAY_SIZE and SQLExtendedFetch from
    // SQL_ROWSET_SIZE; the number itself travels in the pointer argument.
    ASSERT_EQ(SQLSetStmtAttr(stmt_, extended ? SQL_ROWSET_SIZE : SQL_ATTR_ROW_ARRAY_SIZE,
                             reinterpret_cast<SQLPOINTER>(kRows), 0),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(
        ExecDirect("SELECT n, CASE WHEN n = 2 THEN 300 ELSE n END AS m, name FROM numbers "
                   "WHERE n <= 3 ORDER BY n")))
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
    // Columns are bound as arrays with one element per row, so each needs at least as many
    // elements as the rowset size set above.
    SQLINTEGER n[kRows] = {};
    SQLLEN nLength[kRows] = {};
    SQLCHAR m[kRows] = {};
    SQLLEN mLength[kRows] = {};
    SQLCHAR name[kRows][4] = {};
    SQLLEN nameLength[kRows] = {};
    ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, n, 0, nLength), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_UTINYINT, m, 0, mLength), SQL_SUCCESS);
    // The length is that of one element, 4 bytes (three characters and the terminator); it is also
    // the step from one row's name to the next.
    ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_CHAR, name, sizeof name[0], nameLength), SQL_SUCCESS);
    SQLULEN fetched = 0;
    SQLUSMALLINT statuses[kRows] = {};
    SQLRETURN rc = SQL_ERROR;
    if (extended) {
      rc = SQLExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &fetched, statuses);
    } else {
      rc = SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0);
    }
    // Row 2 fails, yet the call does not return SQL_ERROR, because other rows of the rowset were
    // delivered.
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(RecordPlaces(stmt_), expected);
    SQLFreeStmt(stmt_, SQL_CLOSE);
    // The bound arrays end with this pass, so the statement must not keep their addresses.
    SQLFreeStmt(stmt_, SQL_UNBIND);
    ASSERT_EQ(SQLSetStmtAttr(stmt_, extended ? SQL_ROWSET_SIZE : SQL_ATTR_ROW_ARRAY_SIZE,
                             reinterpret_cast<SQLPOINTER>(1), 0),
              SQL_SUCCESS);
  }
}

// Nine rows of (n, name); the third has one value more than the result's two columns.
constexpr int kBadRow = 3;
std::vector<std::vector<std::string>> NineRowsOneTooWide() {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 9; ++i) {
    rows.push_back({std::to_string(i), "r" + std::to_string(i)});
    if (i == kBadRow) rows.back().push_back("extra");
  }
  return rows;
}

// Wraps each value in `open` and `close` and puts `separator` between them: {"3", "r3"} with
// quotes and a comma gives `"3","r3"`, and an empty list gives an empty text. Nothing is escaped,
// so values must hold no quotes or backslashes.
std::string Joined(const std::vector<std::string>& values, const char* open, const char* close,
                   const char* separator) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    text += (i == 0 ? "" : separator) + std::string(open) + values[i] + close;
  }
  return text;
}

// Both JSON bodies declare just these two columns, which is what makes the third value of row 3
// surplus.
constexpr const char* kTwoColumnsInfo =
    "\"ColumnInfo\":[{\"Name\":\"n\",\"Label\":\"n\",\"Type\":\"integer\"},"
    "{\"Name\":\"name\",\"Label\":\"name\",\"Type\":\"varchar\"}]";

// The rows as the paged endpoint and the streaming endpoint send them, each after its header row.
std::string PagedBody(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> lines = {"{\"Data\":[{\"VarCharValue\":\"n\"},{\"VarCharValue\":\"name\"}]}"};
  for (const auto& row : rows) {
    lines.push_back("{\"Data\":[" + Joined(row, "{\"VarCharValue\":\"", "\"}", ",") + "]}");
  }
  return "{\"UpdateCount\":0,\"ResultSet\":{\"Rows\":[" + Joined(lines, "", "", ",") +
         "],\"ResultSetMetadata\":{" + kTwoColumnsInfo + "}}}";
}
// One JSON object per line: the column information, the header row, then a line for each row.
std::string StreamedBody(const std::vector<std::vector<std::string>>& rows) {
  std::string body = std::string("{") + kTwoColumnsInfo + "}\n" +
                     "{\"data\":[{\"varCharValue\":\"n\"},{\"varCharValue\":\"name\"}]}\n";
  for (const auto& row : rows) {
    body += "{\"data\":[" + Joined(row, "{\"varCharValue\":\"", "\"}", ",") + "]}\n";
  }
  return body;
}
std::string ResultFile(const std::vector<std::vector<std::string>>& rows) {
  std::string file = "\"n\",\"name\"\n";
  for (const auto& row : rows) file += Joined(row, "\"", "\"", ",") + "\n";
  return file;
}

// A row with more values than the result has columns fails that row alone, as an unreadable
// cell does: in a rowset its status is SQL_ROW_ERROR, the rowset SQL_SUCCESS_WITH_INFO with the
// record naming the row, the other rows delivered; alone in its rowset it is SQL_ERROR, and the
// next fetch goes on with the row after it (sqlfetchscroll-function.md, "Errors in Individual
// Rows").
TEST_F(ResultFileRowsTest, ARowOfMoreValuesThanColumnsFailsOnlyItself) {
  const std::vector<std::vector<std::string>> rows = NineRowsOneTooWide();
  const std::string query = "SELECT n, name FROM numbers ORDER BY n";
  // `fetches` holds one text per fetch call: return code, rows fetched, [row statuses], n:name of
  // the rows not in error, {state@row:column of each record}.
  struct Fetching {
    const char* name;
    SQLULEN rowset;
    bool extended;
    std::vector<std::string> fetches;
  };
  // Nine rows in rowsets of 7 give 7, then 2, then SQL_NO_DATA (100). The record's row counts
  // within the rowset: the bad row is 3 among seven but 1 when fetched alone, and column -1 means
  // that no single column is concerned.
  const std::vector<Fetching> fetchings = {
      {"SQLFetchScroll, 7 rows", 7, false,
       {"1 7 [S S E S S S S] 1:r1 2:r2 4:r4 5:r5 6:r6 7:r7 {HY000@3:-1}", "0 2 [S S] 8:r8 9:r9 {}",
        "100 0 [] {}"}},
      {"SQLExtendedFetch, 7 rows", 7, true,
       {"1 7 [S S E S S S S] 1:r1 2:r2 4:r4 5:r5 6:r6 7:r7 {HY000@3:-1}", "0 2 [S S] 8:r8 9:r9 {}",
        "100 0 [] {}"}},
      {"SQLFetchScroll, 1 row", 1, false,
       {"0 1 [S] 1:r1 {}", "0 1 [S] 2:r2 {}", "-1 1 [E] {HY000@1:-1}", "0 1 [S] 4:r4 {}",
        "0 1 [S] 5:r5 {}", "0 1 [S] 6:r6 {}", "0 1 [S] 7:r7 {}", "0 1 [S] 8:r8 {}",
        "0 1 [S] 9:r9 {}", "100 0 [] {}"}},
  };
  for (const char* fetcher : {"GetQueryResults", "GetQueryResultsStream", "Brelk"}) {
    SCOPED_TRACE(fetcher);
    const std::string which = fetcher;
    ASSERT_NO_FATAL_FAILURE(
        Reconnect("ResultFetcher=" + which + ";EnableResultReuse=1;ReusedResultMaxAgeInMinutes=60;"));
    if (which == "Brelk") {
      // The query once, for its result file's place; run again, it reuses that file.
      ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(query))) << Diagnostic(SQL_HANDLE_STMT, stmt_);
      SQLFreeStmt(stmt_, SQL_CLOSE);
      std::string path;
      // The last GetObject entry wins, which is the file of the query just run.
      for (const auto& entry : service_->Requests().Entries()) {
        if (entry.operation == "GetObject") path = entry.path;
      }
      ASSERT_FALSE(path.empty());
      // The search starts at 1 to skip the leading slash: "/results/a/b.csv" gives slash 8, then
      // "results" and "a/b.csv".
      const size_t slash = path.find('/', 1);
      service_->PutObject(path.substr(1, slash - 1), path.substr(slash + 1), ResultFile(rows));
    }
    for (const Fetching& fetching : fetchings) {
      SCOPED_TRACE(fetching.name);
      // The fetcher's name is also the operation to answer for, so the rule can take it unchanged.
      if (which != "Brelk") {
        quarlo_local::FaultRule rule;
        rule.operation = which;
        rule.kind = quarlo_local::FaultKind::kAnswer;
        rule.status = 200;
        rule.content_type = "application/json";
        rule.body = which == "GetQueryResults" ? PagedBody(rows) : StreamedBody(rows);
        service_->Faults().Add(rule);
      }
      ASSERT_EQ(SQLSetStmtAttr(stmt_, fetching.extended ? SQL_ROWSET_SIZE : SQL_ATTR_ROW_ARRAY_SIZE,
                               reinterpret_cast<SQLPOINTER>(fetching.rowset), 0),
                SQL_SUCCESS);
      ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(query))) << Diagnostic(SQL_HANDLE_STMT, stmt_);
      // Seven elements match the largest rowset in `fetchings`; a larger one there needs larger
      // arrays here.
      SQLINTEGER n[7] = {};
      SQLLEN nLength[7] = {};
      SQLCHAR name[7][8] = {};
      SQLLEN nameLength[7] = {};
      SQLUSMALLINT statuses[7] = {};
      SQLULEN fetched = 0;
      ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, n, 0, nLength), SQL_SUCCESS);
      ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, name, sizeof name[0], nameLength), SQL_SUCCESS);
      // SQLExtendedFetch gets the count and statuses as arguments, while SQLFetchScroll finds them
      // through these attributes.
      if (!fetching.extended) {
        ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
      }
      std::vector<std::string> fetches;
      for (size_t call = 0; call < fetching.fetches.size(); ++call) {
        const SQLRETURN rc = fetching.extended
                                 ? SQLExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &fetched, statuses)
                                 : SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0);
        std::string text = std::to_string(rc) + " " + std::to_string(fetched) + " [";
        std::string values;
        for (SQLULEN k = 0; k < fetched && rc != SQL_NO_DATA; ++k) {
          const SQLUSMALLINT status = statuses[k];
          text += std::string(k == 0 ? "" : " ") +
                  (status == SQL_ROW_SUCCESS ? "S" : status == SQL_ROW_ERROR ? "E" : "?");
          // The buffers of a row in error may still hold an earlier fetch's values, so they are
          // left out.
          if (status != SQL_ROW_ERROR) {
            values += " " + std::to_string(n[k]) + ":" + reinterpret_cast<char*>(name[k]);
          }
        }
        std::vector<std::string> records;
        for (const auto& [state, row, column] : RecordPlaces(stmt_)) {
          records.push_back(state + "@" + std::to_string(row) + ":" + std::to_string(column));
        }
        fetches.push_back(text + "]" + values + " {" + Joined(records, "", "", ";") + "}");
      }
      EXPECT_EQ(fetches, fetching.fetches);
      SQLFreeStmt(stmt_, SQL_CLOSE);
      SQLFreeStmt(stmt_, SQL_UNBIND);
      // `statuses` and `fetched` are local to this pass too, and SQL_UNBIND releases column
      // bindings only.
      SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
      SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
      // Without this, the rule of one fetching would still be in place when the next adds its own.
      service_->Faults().Clear();
    }
  }
}

}  // namespace
}  // namespace quarlo::testing

// Results whose form, not whose values, is the hard part, each with the answer written from the
// result's own text: column names holding a tab and a line break through every fetcher; query
// result files with CRLF lines and with rows of fewer values than the result has columns (object
// storage answers with that file in place of the one the query wrote), and pages with such rows;
// and a long result whose cells must stay in their rows across the first row, the paged
// fetcher's pages and the result file's blocks.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "held_folder.h"
#include "matrix_service.h"
#include "result_pages.h"
#include "result_reads.h"
#include "result_sources.h"
#include "result_table.h"
#include "scripting.h"
#include "service_response.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

using Cells = std::vector<std::vector<std::optional<std::string>>>;

using ResultFormsTest = MatrixSuite<::testing::Test>;

// Every row of `sql`, each cell read whole by SQLGetData as text; a failing call becomes a
// failure naming `what` and ends the read.
std::optional<Cells> ReadAll(SQLHDBC dbc, const std::string& sql, const std::string& what) {
  const Handle stmt(SQL_HANDLE_STMT, dbc);
  SQLRETURN rc = SQLExecDirect(stmt.get(),
                               reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) {
    ADD_FAILURE() << what << ": " << sql << " returned " << ReturnName(rc) << " ["
                  << RecordsOf(SQL_HANDLE_STMT, stmt.get()) << "]";
    return std::nullopt;
  }
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt.get(), &columns);
  Cells rows;
  std::vector<char> buffer(1 << 16);
  while ((rc = SQLFetch(stmt.get())) == SQL_SUCCESS) {
    rows.emplace_back();
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      SQLLEN length = 0;
      rc = SQLGetData(stmt.get(), c, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()),
                      &length);
      if (rc != SQL_SUCCESS) {
        ADD_FAILURE() << what << ": row " << rows.size() << " column " << c
                      << " SQLGetData returned " << ReturnName(rc) << " ["
                      << RecordsOf(SQL_HANDLE_STMT, stmt.get()) << "]";
        return std::nullopt;
      }
      if (length == SQL_NULL_DATA) {
        rows.back().emplace_back();
      } else {
        rows.back().emplace_back(std::string(buffer.data(), static_cast<size_t>(length)));
      }
    }
  }
  if (rc != SQL_NO_DATA) {
    ADD_FAILURE() << what << ": after " << rows.size() << " rows SQLFetch returned "
                  << ReturnName(rc) << " [" << RecordsOf(SQL_HANDLE_STMT, stmt.get()) << "]";
    return std::nullopt;
  }
  return rows;
}

std::string Image(const Cells& rows) {
  std::string out;
  for (const auto& row : rows) {
    out += "(";
    for (size_t c = 0; c < row.size(); ++c) {
      out += (c == 0 ? "" : ", ") + (row[c] ? Shown(*row[c]) : std::string("NULL"));
    }
    out += ")";
  }
  return out.empty() ? "no rows" : out;
}

TEST_F(ResultFormsTest, ColumnNamesWithTabsAndLineBreaksThroughEveryFetcher) {
  for (const MatrixFetcher& fetcher : MatrixFetchers()) {
    SCOPED_TRACE(fetcher.name);
    const auto dbc = MatrixService::Connect(env_->get(), fetcher.connection);
    ASSERT_NE(dbc, nullptr);
    const Handle stmt(SQL_HANDLE_STMT, dbc->get());
    const char* sql = "SELECT 1 AS \"a\tb\nc\", 2 AS d";
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS)))
        << RecordsOf(SQL_HANDLE_STMT, stmt.get());
    SQLCHAR name[32] = {};
    SQLSMALLINT length = 0;
    SQLColAttribute(stmt.get(), 1, SQL_DESC_NAME, name, sizeof name, &length, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name)), "a\tb\nc");
    const SQLRETURN rc = SQLFetch(stmt.get());
    ASSERT_EQ(rc, SQL_SUCCESS) << fetcher.name << ": SQLFetch returned " << ReturnName(rc) << " ["
                               << RecordsOf(SQL_HANDLE_STMT, stmt.get()) << "]";
    SQLINTEGER values[2] = {};
    SQLLEN indicators[2] = {};
    for (SQLUSMALLINT c = 1; c <= 2; ++c) {
      EXPECT_EQ(SQLGetData(stmt.get(), c, SQL_C_SLONG, &values[c - 1], 0, &indicators[c - 1]),
                SQL_SUCCESS);
    }
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    EXPECT_EQ(SQLFetch(stmt.get()), SQL_NO_DATA);
  }
}

// A query's result file in another text: object storage gives `file` for the query's file once.
// The texts are at least as long as the query's own file.
struct FileCase {
  const char* name;
  const char* file;
  Cells rows;  // as the file's lines say: a CSV line ends at LF or CRLF, an unquoted empty value
               // and a value the line does not have are NULL
};

TEST_F(ResultFormsTest, ResultFilesWithCrlfLinesAndShortRows) {
  const FileCase cases[] = {
      {"CrlfLines", "\"x\",\"y\"\r\n\"ab\",\"cd\"\r\n\"\",\"e\"\r\n", {{"ab", "cd"}, {"", "e"}}},
      {"CrlfLineEndingInNull",
       "\"x\",\"y\"\r\n\"ab\",\r\n\"c\",\"d\"\r\n",
       {{"ab", std::nullopt}, {"c", "d"}}},
      {"CrlfInsideAQuotedValue", "\"x\",\"y\"\r\n\"a\r\nb\",\"c\"\r\n", {{"a\r\nb", "c"}}},
      {"RowOfFewerValues",
       "\"x\",\"y\"\n\"ab\"\n\"c\",\"d\"\n",
       {{"ab", std::nullopt}, {"c", "d"}}},
      {"CrlfRowOfFewerValues",
       "\"x\",\"y\"\r\n\"ab\"\r\n\"c\",\"d\"\r\n",
       {{"ab", std::nullopt}, {"c", "d"}}},
  };
  const auto dbc = MatrixService::Connect(env_->get(), MatrixFetchers().back().connection);
  ASSERT_NE(dbc, nullptr);
  for (const FileCase& file : cases) {
    SCOPED_TRACE(file.name);
    quarlo_local::FaultRule rule;
    rule.operation = "GetObject";
    rule.kind = quarlo_local::FaultKind::kAnswer;
    rule.status = 200;
    rule.body = file.file;
    rule.content_type = "text/csv";
    rule.times = 1;
    MatrixService::Service().Faults().Add(rule);
    // The query's own file ("x","y" and one row) as long as the one given in its place, since
    // the fetcher asks for the length object storage announced.
    const size_t own = std::string("\"x\",\"y\"\n\"q\",\"\"\n").size();
    const std::string sql =
        "SELECT 'q' AS x, '" + std::string(std::strlen(file.file) - own, 'r') + "' AS y";
    const auto rows = ReadAll(dbc->get(), sql, file.name);
    if (rows) {
      EXPECT_EQ(Image(*rows), Image(file.rows)) << file.name;
    }
  }
}

// The paged and the streamed answers with a row of fewer values than the result's columns,
// written by the service's own page writers: the missing value is NULL, as a NULL the service
// sends is.
TEST_F(ResultFormsTest, PagesWithRowsOfFewerValues) {
  const quarlo::testing::TempDir folder;
  const auto held =
      std::make_shared<const quarlo_local::HeldFolder>(folder.path(), false, "the test folder", "");
  auto table = std::make_shared<quarlo_local::ResultTable>(held, "rows");
  table->columns = {{"x", "", {}}, {"y", "", {}}};
  table->header_row = true;
  table->BeginRow();
  table->AddText("ab");
  table->EndRow();
  table->BeginRow();
  table->AddText("c");
  table->AddText("d");
  table->EndRow();
  ASSERT_TRUE(table->Finish());
  const quarlo_local::PageContext context{"", "default"};
  table->column_info = quarlo_local::ColumnInfoJson(*table, context);
  const Cells wanted = {{"ab", std::nullopt}, {"c", "d"}};
  const struct {
    size_t fetcher;
    const char* operation;
    std::string body;
    std::string_view contentType;
  } answers[] = {
      {0, "GetQueryResults", quarlo_local::QueryResultsPage(table, context, 0, 3, "").Text(),
       quarlo_local::kJsonContentType},
      {1, "GetQueryResultsStream", quarlo_local::StreamPage(table, context, 0, 3, "").Text(),
       quarlo_local::kStreamContentType},
  };
  for (const auto& answer : answers) {
    const MatrixFetcher& fetcher = MatrixFetchers()[answer.fetcher];
    SCOPED_TRACE(fetcher.name);
    const auto dbc = MatrixService::Connect(env_->get(), fetcher.connection);
    ASSERT_NE(dbc, nullptr);
    quarlo_local::FaultRule rule;
    rule.operation = answer.operation;
    rule.kind = quarlo_local::FaultKind::kAnswer;
    rule.status = 200;
    rule.body = answer.body;
    rule.content_type = std::string(answer.contentType);
    rule.headers = {{"x-qorx-quarlo-update-count", "0"}};
    rule.times = 0;  // every page the fetcher asks for
    MatrixService::Service().Faults().Add(rule);
    const auto rows = ReadAll(dbc->get(), "SELECT 'q' AS x, 'r' AS y", fetcher.name);
    MatrixService::Service().Faults().Clear();
    if (rows) {
      EXPECT_EQ(Image(*rows), Image(wanted)) << fetcher.name;
    }
  }
}

// Row n of the long result: n, and 10,000 characters then n, so that 1,100 rows cross a page of
// the paged fetcher and a 10 MiB block of the result file.
constexpr int kLongRows = 1100;
constexpr const char* kLongQuery =
    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1100) "
    "SELECT n, replace(hex(zeroblob(5000)), '00', 'ab') || n AS pad FROM c";

std::string LongPad(int n) {
  std::string pad;
  pad.reserve(10010);
  for (int i = 0; i < 5000; ++i) pad += "ab";
  return pad + std::to_string(n);
}

TEST_F(ResultFormsTest, CellsStayInTheirRowsAcrossPagesAndBlocks) {
  // The result file with its smallest block, so that the file is read in more than one.
  std::vector<MatrixFetcher> fetchers = {MatrixFetchers()[0], MatrixFetchers()[1]};
  fetchers.push_back(
      {"ResultFileSmallBlocks", "ResultFetcher=Brelk;BrelkResultBlockSize=10485760;"});
  // Seven rows a fetch: the rowsets' edges fall across the edges of pages and blocks.
  constexpr SQLULEN kRowset = 7;
  constexpr SQLLEN kPadOctets = 10016;
  for (const MatrixFetcher& fetcher : fetchers) {
    SCOPED_TRACE(fetcher.name);
    const auto dbc = MatrixService::Connect(env_->get(), fetcher.connection);
    ASSERT_NE(dbc, nullptr);
    const Handle stmt(SQL_HANDLE_STMT, dbc->get());
    std::vector<SQLINTEGER> numbers(kRowset);
    std::vector<char> pads(kRowset * kPadOctets);
    std::vector<SQLLEN> numberLengths(kRowset), padLengths(kRowset);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(stmt.get(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0);
    SQLSetStmtAttr(stmt.get(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
        stmt.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(kLongQuery)), SQL_NTS)))
        << RecordsOf(SQL_HANDLE_STMT, stmt.get());
    SQLBindCol(stmt.get(), 1, SQL_C_SLONG, numbers.data(), 0, numberLengths.data());
    SQLBindCol(stmt.get(), 2, SQL_C_CHAR, pads.data(), kPadOctets, padLengths.data());
    int next = 1;
    int misplaced = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt.get())) == SQL_SUCCESS) {
      for (SQLULEN k = 0; k < fetched; ++k, ++next) {
        const std::string pad(pads.data() + k * kPadOctets,
                              static_cast<size_t>(std::max<SQLLEN>(0, padLengths[k])));
        if ((numbers[k] != next || pad != LongPad(next)) && ++misplaced <= 5) {
          ADD_FAILURE() << fetcher.name << ": row " << next << " holds " << numbers[k] << " and "
                        << Shown(pad.substr(pad.size() > 12 ? pad.size() - 12 : 0));
        }
      }
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << RecordsOf(SQL_HANDLE_STMT, stmt.get());
    EXPECT_EQ(next, kLongRows + 1) << fetcher.name << ": rows read";
    EXPECT_EQ(misplaced, 0) << fetcher.name;
  }
}

}  // namespace
}  // namespace quarlo::testing

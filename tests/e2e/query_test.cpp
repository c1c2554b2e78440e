// Queries through the driver manager against the local test service on 127.0.0.1, with each
// result fetcher: the sample types read with SQLBindCol and SQLGetData, a million-row result read
// to its end, transfers cut off by the network, and SQLCancel from a second thread ending a slow
// query.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "local_service_test_base.h"

namespace quarlo::testing {
namespace {

class QueryTest : public LocalServiceTest {
 protected:
  explicit QueryTest(quarlo_local::LocalServiceOptions options = {}) {
    StartService(std::move(options));
  }

  SQLRETURN ExecDirect(const std::string& query) {
    return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())),
                         SQL_NTS);
  }

  std::string Text(SQLUSMALLINT column) {
    char buffer[8192] = {};
    SQLLEN length = 0;
    const SQLRETURN rc = SQLGetData(stmt_, column, SQL_C_CHAR, buffer, sizeof buffer, &length);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diagnostic(SQL_HANDLE_STMT, stmt_);
    return length == SQL_NULL_DATA ? "<NULL>" : std::string(buffer);
  }

  int Requests(const std::string& operation) { return service_->Requests().Counts()[operation]; }

  // Reads the rows of "SELECT n, name FROM numbers ORDER BY n" to the end, each checked in order;
  // returns how many came.
  int ReadNumbersInOrder() {
    int expected = 1;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS) {
      EXPECT_EQ(Text(1), std::to_string(expected));
      EXPECT_EQ(Text(2), "number " + std::to_string(expected));
      ++expected;
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << Diagnostic(SQL_HANDLE_STMT, stmt_);
    return expected - 1;
  }
};

// The ResultFetcher setting and the service operation its rows come from; "auto" (the default)
// reads the result file that the primary work group's queries leave in object storage.
struct Fetcher {
  const char* setting;
  const char* operation;
};
const Fetcher kPaged{"GetQueryResults", "GetQueryResults"};
const Fetcher kStreamed{"GetQueryResultsStream", "GetQueryResultsStream"};
const Fetcher kObjectStorage{"Brelk", "GetObject"};
const Fetcher kAuto{"auto", "GetObject"};

std::string FetcherName(const ::testing::TestParamInfo<Fetcher>& info) {
  return info.param.setting;
}

class EachFetcherTest : public QueryTest, public ::testing::WithParamInterface<Fetcher> {
 protected:
  void ConnectWith(const std::string& extra = "") {
    Connect(std::string("ResultFetcher=") + GetParam().setting + ";" + extra);
  }
  // The rows came from the fetcher's own operation alone (the result file's fetcher asks one
  // GetQueryResults row for the columns).
  void ExpectRowsFromTheFetchersOperation() {
    const std::string own = GetParam().operation;
    EXPECT_GT(Requests(own), 0);
    const bool fromFile = own == kObjectStorage.operation;
    EXPECT_EQ(Requests(kObjectStorage.operation) > 0, fromFile);
    EXPECT_EQ(Requests(kStreamed.operation) > 0, own == kStreamed.operation);
    if (own != kPaged.operation) {
      EXPECT_EQ(Requests(kPaged.operation), fromFile ? 1 : 0);
    }
  }
};

TEST_P(EachFetcherTest, SampleTypesThroughBoundAndUnboundColumns) {
  ConnectWith();
  ASSERT_EQ(ExecDirect("SELECT * FROM all_types ORDER BY id"), SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  SQLSMALLINT columns = 0;
  ASSERT_EQ(SQLNumResultCols(stmt_, &columns), SQL_SUCCESS);
  ASSERT_EQ(columns, 15);
  SQLINTEGER id = 0;
  SQLLEN idLength = 0;
  char label[64] = {};
  SQLLEN labelLength = 0;
  SQL_TIMESTAMP_STRUCT at = {};
  SQLLEN atLength = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &id, 0, &idLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 10, SQL_C_CHAR, label, sizeof label, &labelLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 14, SQL_C_TYPE_TIMESTAMP, &at, 0, &atLength), SQL_SUCCESS);

  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(std::string(label), "plain text");
  EXPECT_EQ(at.year, 2024);
  EXPECT_EQ(at.hour, 23);
  EXPECT_EQ(at.second, 59);
  EXPECT_EQ(at.fraction, 123000000u);
  SQLLEN length = 0;
  unsigned char flag = 9;
  EXPECT_EQ(SQLGetData(stmt_, 2, SQL_C_BIT, &flag, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(flag, 1);
  SQLSCHAR tiny = 0;
  EXPECT_EQ(SQLGetData(stmt_, 3, SQL_C_STINYINT, &tiny, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(tiny, 7);
  SQLSMALLINT small = 0;
  EXPECT_EQ(SQLGetData(stmt_, 4, SQL_C_SSHORT, &small, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(small, 1234);
  SQLBIGINT big = 0;
  EXPECT_EQ(SQLGetData(stmt_, 5, SQL_C_SBIGINT, &big, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(big, 9000000000LL);
  EXPECT_EQ(Text(6), "12345.67");
  EXPECT_EQ(Text(7), "12345678901234567890123456789.123456789");
  double ratio = 0;
  EXPECT_EQ(SQLGetData(stmt_, 8, SQL_C_DOUBLE, &ratio, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(ratio, 3.5);
  float ratioReal = 0;
  EXPECT_EQ(SQLGetData(stmt_, 9, SQL_C_FLOAT, &ratioReal, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(ratioReal, 0.25f);
  EXPECT_EQ(Text(11), "abc");
  EXPECT_EQ(Text(12), "first row");
  SQL_DATE_STRUCT day = {};
  EXPECT_EQ(SQLGetData(stmt_, 13, SQL_C_TYPE_DATE, &day, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(day.year, 2024);
  EXPECT_EQ(day.month, 1);
  EXPECT_EQ(day.day, 31);
  unsigned char payload[8] = {};
  EXPECT_EQ(SQLGetData(stmt_, 15, SQL_C_BINARY, payload, sizeof payload, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::memcmp(payload, "\x0a\x1b\xff", 3), 0);

  // The row of NULLs: bound and unbound cells alike.
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(labelLength, SQL_NULL_DATA);
  EXPECT_EQ(atLength, SQL_NULL_DATA);
  for (SQLUSMALLINT column : {2, 5, 7, 12, 15}) EXPECT_EQ(Text(column), "<NULL>") << column;

  // Empty texts are not NULL.
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(labelLength, 0);
  EXPECT_EQ(Text(12), "");

  // The extremes, and texts with what a line or a tab-separated format would break on.
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(std::string(label), "Grüße, 世界 — ¿qué?");
  EXPECT_EQ(SQLGetData(stmt_, 5, SQL_C_SBIGINT, &big, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(big, INT64_MIN);
  EXPECT_EQ(Text(12), "😀 emoji and ǅ");
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(std::string(label), "He said \"hi\", then\nleft\twith \\backslash");
  EXPECT_EQ(SQLGetData(stmt_, 3, SQL_C_STINYINT, &tiny, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(tiny, 127);
  EXPECT_EQ(SQLGetData(stmt_, 8, SQL_C_DOUBLE, &ratio, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(ratio, 1.7976931348623157e308);
  EXPECT_EQ(Text(12), "line one\r\nline two");
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  std::string note;
  for (int i = 0; i < 3000; ++i) note += "ab";
  EXPECT_EQ(Text(12), note);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  ExpectRowsFromTheFetchersOperation();
}

INSTANTIATE_TEST_SUITE_P(Fetchers, EachFetcherTest,
                         ::testing::Values(kPaged, kStreamed, kObjectStorage, kAuto), FetcherName);

// A 5,000-character text read in parts through both text types at the buffer sizes where
// clients switch from their first buffer to a larger one: every part tells, in octets of its C
// type, what remained before it was cut, and the parts join into the text.
// A prepared query is described before it runs, however its first word is written: its columns
// are those of its execution.
TEST_F(QueryTest, APreparedQueryHasTheColumnsOfItsExecution) {
  const struct {
    const char* query;
    SQLSMALLINT columns;
  } cases[] = {
      {"SELECT*FROM all_types", 15},
      {"SELECT(id) FROM all_types", 1},
      {"SELECT/*c*/id FROM all_types", 1},
      {"SELECT--c\nid, label FROM all_types", 2},
      {"VALUES(1, 2)", 2},
      {"SELECT id, label FROM all_types", 2},
      {" select id FROM all_types", 1},
      {"-- a note\n/* and a block */SELECT id FROM all_types", 1},
      {"\r\n\tSELECT\nid\nFROM all_types", 1},
      {"SELECT(id),(label)FROM all_types", 2},
      {"WITH t AS (SELECT id FROM all_types) SELECT id, id FROM t", 2},
      {"with t AS (SELECT 1 AS a) SELECT a FROM t", 1},
      {"SELECT {fn UCASE(label)} FROM all_types", 1},
      {"SELECT{fn UCASE(label)} FROM all_types", 1},
      {"SELECT\"label\" FROM all_types", 1},
  };
  Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    SQLFreeStmt(stmt_, SQL_CLOSE);
    ASSERT_EQ(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(c.query)), SQL_NTS),
              SQL_SUCCESS)
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
    SQLSMALLINT prepared = -1;
    ASSERT_EQ(SQLNumResultCols(stmt_, &prepared), SQL_SUCCESS);
    EXPECT_EQ(prepared, c.columns);
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
    SQLSMALLINT executed = -1;
    ASSERT_EQ(SQLNumResultCols(stmt_, &executed), SQL_SUCCESS);
    EXPECT_EQ(executed, c.columns);
    // The first line of the result file holds the names, never a row.
    SQLCHAR name[64] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(stmt_, 1, name, sizeof name, &nameLength, &type, &size, &digits,
                             &nullable),
              SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
    EXPECT_NE(Text(1), reinterpret_cast<char*>(name));
  }
}

TEST_F(QueryTest, ALongTextReadInPartsTellsWhatRemainsOnEveryPart) {
  Connect();
  const std::string group = "ab世😀";
  const std::u16string wideGroup = u"ab世😀";
  std::string narrow;
  std::u16string wide;
  for (int i = 0; i < 1250; ++i) narrow += group, wide += wideGroup;
  const std::string wideOctets(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  const std::vector<SQLLEN> sizes = {255, 256, 4095, 4096, 4097};
  std::string query = "SELECT ";
  for (size_t i = 0; i < 2 * sizes.size(); ++i) {
    query +=
        (i == 0 ? "" : ", ") + std::string("replace(hex(zeroblob(1250)), '00', '") + group + "')";
  }
  ASSERT_EQ(ExecDirect(query), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  SQLUSMALLINT column = 0;
  for (const SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
    const std::string& whole = cType == SQL_C_WCHAR ? wideOctets : narrow;
    const size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
    for (const SQLLEN size : sizes) {
      ++column;
      SCOPED_TRACE((unit == 2 ? "SQL_C_WCHAR, " : "SQL_C_CHAR, ") + std::to_string(size));
      const size_t room = static_cast<size_t>(size) / unit * unit - unit;
      std::vector<char> buffer(static_cast<size_t>(size));
      size_t done = 0;
      SQLRETURN rc;
      SQLLEN length = 0;
      while ((rc = SQLGetData(stmt_, column, cType, buffer.data(), size, &length)) != SQL_NO_DATA) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diagnostic(SQL_HANDLE_STMT, stmt_);
        const size_t left = whole.size() - done;
        ASSERT_EQ(length, static_cast<SQLLEN>(left));
        const size_t piece = std::min(left, room);
        if (left > room) {
          ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO);
          ASSERT_EQ(Diagnostic(SQL_HANDLE_STMT, stmt_).substr(0, 6), "01004 ");
        } else {
          ASSERT_EQ(rc, SQL_SUCCESS);
        }
        ASSERT_EQ(std::string(buffer.data(), piece + unit),
                  whole.substr(done, piece) + std::string(unit, '\0'));
        done += piece;
      }
      EXPECT_EQ(done, whole.size());
    }
  }
}

TEST_F(QueryTest, ALargeResultIsReadToItsEnd) {
  service_->GenerateBenchTable(20000);
  Connect("ResultFetcher=GetQueryResults;");
  ASSERT_EQ(ExecDirect("SELECT id, name FROM bench_rows ORDER BY id"), SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  SQLBIGINT id = 0;
  char name[40] = {};
  SQLLEN idLength = 0;
  SQLLEN nameLength = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SBIGINT, &id, 0, &idLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, name, sizeof name, &nameLength), SQL_SUCCESS);
  SQLBIGINT expected = 1;
  SQLRETURN rc;
  while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS) {
    ASSERT_EQ(id, expected);
    ASSERT_EQ(std::string(name), "name " + std::to_string(expected));
    ++expected;
  }
  EXPECT_EQ(rc, SQL_NO_DATA) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(expected - 1, 20000);
}

// Every row of a million, in order and whole, through the streaming fetcher (pages of 1,000
// rows), read in bound rowsets of 1,000. The rows are made by the query itself, so no table
// of a million rows has to be written first.
TEST_F(QueryTest, AMillionRowResultIsReadToItsEnd) {
  constexpr SQLLEN kRows = 1000000;
  constexpr SQLULEN kRowset = 1000;
  Connect("ResultFetcher=GetQueryResultsStream;");
  ASSERT_EQ(ExecDirect("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " +
                       std::to_string(kRows) +
                       ") SELECT n, 'name ' || n, CASE WHEN n % 10 = 0 THEN NULL ELSE n % 97 END "
                       "FROM c"),
            SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  std::vector<SQLBIGINT> ids(kRowset);
  std::vector<char> names(kRowset * 24);
  std::vector<SQLINTEGER> notes(kRowset);
  std::vector<SQLLEN> lengths(3 * kRowset);
  SQLULEN fetched = 0;
  ASSERT_EQ(
      SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0),
      SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SBIGINT, ids.data(), 0, &lengths[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, names.data(), 24, &lengths[kRowset]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_SLONG, notes.data(), 0, &lengths[2 * kRowset]), SQL_SUCCESS);
  SQLBIGINT expected = 1;
  char name[24];
  SQLRETURN rc;
  while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS) {
    ASSERT_GT(fetched, 0u);
    for (SQLULEN r = 0; r < fetched; ++r, ++expected) {
      ASSERT_EQ(ids[r], expected);
      std::snprintf(name, sizeof name, "name %lld", static_cast<long long>(expected));
      ASSERT_STREQ(&names[r * 24], name) << expected;
      if (expected % 10 == 0) {
        ASSERT_EQ(lengths[2 * kRowset + r], SQL_NULL_DATA) << expected;
      } else {
        ASSERT_EQ(notes[r], expected % 97) << expected;
      }
    }
  }
  EXPECT_EQ(rc, SQL_NO_DATA) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(expected - 1, kRows);
  EXPECT_GE(Requests("GetQueryResultsStream"), kRows / 1000);
}

// A page whose transfer the network cuts off is asked for again: the result arrives whole.
struct CutTransfer {
  const char* name;
  Fetcher fetcher;
  quarlo_local::FaultKind kind;
};

class CutTransferTest : public QueryTest, public ::testing::WithParamInterface<CutTransfer> {};

TEST_P(CutTransferTest, IsRetriedAndTheResultArrivesWhole) {
  const CutTransfer& cut = GetParam();
  // Pages of 30 rows: the second page is cut.
  Connect(std::string("RowsToFetchPerBlock=30;ResultFetcher=") + cut.fetcher.setting + ";");
  quarlo_local::FaultRule rule;
  rule.operation = cut.fetcher.operation;
  rule.kind = cut.kind;
  rule.skip = 1;
  service_->Faults().Add(rule);
  ASSERT_EQ(ExecDirect("SELECT n, name FROM numbers ORDER BY n"), SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(ReadNumbersInOrder(), 100);
  EXPECT_EQ(service_->Faults().Rules().at(0).fired, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CutTransferTest,
    ::testing::Values(CutTransfer{"PagedReset", kPaged, quarlo_local::FaultKind::kReset},
                      CutTransfer{"PagedTruncated", kPaged, quarlo_local::FaultKind::kTruncate},
                      CutTransfer{"StreamedReset", kStreamed, quarlo_local::FaultKind::kReset},
                      CutTransfer{"StreamedTruncated", kStreamed,
                                  quarlo_local::FaultKind::kTruncate}),
    [](const ::testing::TestParamInfo<CutTransfer>& info) { return info.param.name; });

// A streamed page that ends inside a row, delivered as complete: the rows before it are read, then
// the fetch fails; it never reports the end of the result.
TEST_F(QueryTest, AStreamedPageEndingInsideARowFailsTheFetch) {
  Connect("ResultFetcher=GetQueryResultsStream;");
  quarlo_local::FaultRule rule;
  rule.operation = "GetQueryResultsStream";
  rule.kind = quarlo_local::FaultKind::kAnswer;
  rule.status = 200;
  rule.content_type = "application/json";
  rule.body =
      "{\"ColumnInfo\":[{\"Name\":\"n\",\"Label\":\"n\",\"Type\":\"integer\"}]}\n"
      "{\"data\":[{\"varCharValue\":\"n\"}]}\n"
      "{\"data\":[{\"varCharValue\":\"1\"}]}\n"
      "{\"data\":[{\"varCharValue\":\"2\"}]}\n"
      "{\"data\":[{\"varChar";
  service_->Faults().Add(rule);
  ASSERT_EQ(ExecDirect("SELECT n FROM numbers ORDER BY n"), SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(Text(1), "1");
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(Text(1), "2");
  EXPECT_EQ(SQLFetch(stmt_), SQL_ERROR);
  EXPECT_EQ(Diagnostic(SQL_HANDLE_STMT, stmt_),
            "HY000 A row of the result stream could not be read: the result is incomplete. "
            "(GetQueryResultsStream at " +
                service_->BaseUrl() + ": HTTP status 200)");
}

// Every failure of a fetch says what was asked, of whom and what came back: the operation, the
// service's address and the HTTP status, after text of its own; the message is whole (no NUL of
// a body cuts it), fits an application's buffer of SQL_MAX_MESSAGE_LENGTH, and never repeats what
// a body echoed of a secret.
TEST_F(QueryTest, EveryFetchFailureNamesTheOperationTheAddressAndTheStatus) {
  using quarlo_local::FaultKind;
  const auto fault = [](const char* operation, FaultKind kind, int status, std::string body,
                        int64_t bytes) {
    quarlo_local::FaultRule rule;
    rule.operation = operation;
    rule.kind = kind;
    rule.status = status;
    rule.body = std::move(body);
    rule.bytes = bytes;
    rule.content_type = "text/html";
    return rule;
  };
  const std::string secret = "EchoedSessionTokenValue0123456789";
  const std::string echoingPage =
      "<html><body><h1>400 Bad Request</h1>\r\nX-Qor-Security-Token: " + secret + "\r\n" +
      std::string(1500, '.') + "</body></html>";
  const struct {
    const char* what;
    const char* fetcher;
    quarlo_local::FaultRule rule;
    const char* operation;
    int status;
  } cases[] = {
      {"a query API error body with a NUL and control bytes", "GetQueryResults",
       fault("GetQueryResults", FaultKind::kAnswer, 400, std::string("\0\x07<html>bad</html>", 18),
             -1),
       "GetQueryResults", 400},
      {"a long query API error page that echoes the session token", "GetQueryResults",
       fault("GetQueryResults", FaultKind::kAnswer, 400, echoingPage, -1), "GetQueryResults", 400},
      {"a 200 answer of the query API cut short", "GetQueryResults",
       fault("GetQueryResults", FaultKind::kLength, 200, "", -20), "GetQueryResults", 200},
      {"a 200 answer of the query's status cut short", "GetQueryResults",
       fault("GetQueryExecution", FaultKind::kAnswer, 200, "{\"QueryExecution\":{\"Status\":{", -1),
       "GetQueryExecution", 200},
      {"a stream page cut inside its last row", "GetQueryResultsStream",
       fault("GetQueryResultsStream", FaultKind::kLength, 200, "", -10), "GetQueryResultsStream",
       200},
      {"GetObject answered 400 without a body", "Brelk",
       fault("GetObject", FaultKind::kAnswer, 400, "", -1), "GetObject", 400},
      {"GetObject answered 400 with a body that is no XML", "Brelk",
       fault("GetObject", FaultKind::kAnswer, 400, "not xml\x01", -1), "GetObject", 400},
      {"GetObject answered 400 with an empty error document", "Brelk",
       fault("GetObject", FaultKind::kAnswer, 400,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error></Error>", -1),
       "GetObject", 400},
      {"GetObject answered 400 with an error document whose code is empty", "Brelk",
       fault("GetObject", FaultKind::kAnswer, 400,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code></Code></Error>", -1),
       "GetObject", 400},
      {"a query API error document that names no message", "GetQueryResults",
       fault("GetQueryResults", FaultKind::kAnswer, 400, "{}", -1), "GetQueryResults", 400},
      {"a query API error document of a known error without its message", "GetQueryResults",
       fault("GetQueryResults", FaultKind::kAnswer, 400, "{\"__type\":\"InvalidRequestException\"}",
             -1),
       "GetQueryResults", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreeHandles();
    service_->Faults().Clear();
    service_->Faults().Add(c.rule);
    Connect(std::string("ResultFetcher=") + c.fetcher + ";");
    SQLRETURN rc = ExecDirect("SELECT n, name FROM numbers ORDER BY n");
    while (SQL_SUCCEEDED(rc)) rc = SQLFetch(stmt_);
    EXPECT_EQ(rc, SQL_ERROR);
    SQLCHAR state[6] = {};
    SQLCHAR text[4096] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt_, 1, state, &native, text, sizeof text, &length),
              SQL_SUCCESS);
    const std::string message = reinterpret_cast<char*>(text);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY000");
    EXPECT_EQ(message.size(), static_cast<size_t>(length)) << message;
    EXPECT_LT(length, SQL_MAX_MESSAGE_LENGTH) << message;
    // One line of text: no control byte of a body reaches it.
    EXPECT_EQ(std::count_if(message.begin(), message.end(),
                            [](unsigned char byte) { return byte < 0x20 || byte == 0x7F; }),
              0)
        << message;
    const std::string asked = std::string(c.operation) + " at " + service_->BaseUrl();
    const std::string status = "HTTP status " + std::to_string(c.status);
    const size_t details = message.find(" (" + asked);
    if (details == std::string::npos) {
      ADD_FAILURE() << "no \"" << asked << "\" in: " << message;
      continue;
    }
    EXPECT_NE(message.find(status), std::string::npos) << message;
    // The message's own text: what the service said, or what the driver found.
    const size_t said = message.find("ExceptionMessage: ");
    const size_t own = said == std::string::npos ? 0 : said + std::strlen("ExceptionMessage: ");
    EXPECT_NE(message.substr(own, details - std::min(details, own)).find_first_not_of(' '),
              std::string::npos)
        << message;
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
  }
}

// A 200 whose body is not the operation's answer (a page in an encoding never asked for, a proxy's
// page in place of a stream page) is a failed answer: asked again, and the result arrives whole.
TEST_F(QueryTest, ASuccessAnswerThatIsNotThePageIsAskedAgain) {
  // {"ResultSet":{"Rows":[]}} compressed: a page whose bytes are no text at all.
  const std::string gzippedPage(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xabV\nJ-.\xcd)\tN-Q\xb2\xaaV\n\xca//"
      "V\xb2\x8a\x8e\xad\xad\x05\x00\x8c"
      "F\x9f\xfe\x19\x00\x00\x00",
      45);
  const struct {
    const char* what;
    Fetcher fetcher;
    std::string body;
    quarlo_local::HeaderList headers;
  } cases[] = {
      {"a page in an encoding never asked for",
       kPaged,
       gzippedPage,
       {{"Content-Encoding", "gzip"}}},
      {"a proxy's page for a stream page", kStreamed, "<html>proxy</html>\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreeHandles();
    service_->Faults().Clear();
    service_->Requests().Clear();
    quarlo_local::FaultRule rule;
    rule.operation = c.fetcher.operation;
    rule.kind = quarlo_local::FaultKind::kAnswer;
    rule.status = 200;
    rule.body = c.body;
    rule.headers = c.headers;
    rule.content_type = "text/html";
    service_->Faults().Add(rule);
    Connect(std::string("ResultFetcher=") + c.fetcher.setting + ";");
    ASSERT_EQ(ExecDirect("SELECT n, name FROM numbers ORDER BY n"), SQL_SUCCESS)
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(ReadNumbersInOrder(), 100);
    EXPECT_EQ(service_->Faults().Rules().at(0).fired, 1);
    EXPECT_EQ(Requests(c.fetcher.operation), 2);
  }
}

// The streaming endpoint's refusal reaches the application as the service said it.
TEST_F(QueryTest, AStreamingErrorIsReportedWithTheServicesText) {
  Connect("ResultFetcher=GetQueryResultsStream;");
  quarlo_local::FaultRule rule;
  rule.operation = "GetQueryResultsStream";
  rule.status = 400;
  rule.error_name = "InvalidRequestException";
  rule.message = "The page token is not valid.";
  service_->Faults().Add(rule);
  EXPECT_EQ(ExecDirect("SELECT n FROM numbers"), SQL_ERROR);
  const std::string diagnostic = Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(diagnostic.rfind("HY000 [VeltroQuarlo][QuarloClientError]: ExceptionName: "
                             "InvalidRequestException, ErrorType: ",
                             0),
            0u)
      << diagnostic;
  EXPECT_NE(diagnostic.find("ExceptionMessage: The page token is not valid."), std::string::npos)
      << diagnostic;
}

// The streaming service numbers its errors on its own: a throttled stream keeps the streaming
// service's name and number (TOO_MANY_REQUESTS, 131) on its way to the application, never the
// query service's error of that number.
TEST_F(QueryTest, AThrottledStreamReportsTheStreamingServicesThrottlingError) {
  Connect("ResultFetcher=GetQueryResultsStream;");
  quarlo_local::FaultRule rule;
  rule.operation = "GetQueryResultsStream";
  rule.status = 429;
  rule.error_name = "TooManyRequestsException";
  rule.message = "Slow down.";
  rule.times = 0;
  service_->Faults().Add(rule);
  EXPECT_EQ(ExecDirect("SELECT n FROM numbers"), SQL_ERROR);
  const std::string diagnostic = Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(diagnostic.rfind("HY000 [VeltroQuarlo][QuarloClientError]: ExceptionName: "
                             "TooManyRequestsException, ErrorType: 131, ExceptionMessage: Slow down.",
                             0),
            0u)
      << diagnostic;
}

// How "auto" and "Brelk" choose: a work group without a result location is streamed (and has no
// file to read); a refused result object loses no row under "auto" and is HY000 under "Brelk".
struct FetcherChoice {
  const char* name;
  const char* settings;
  bool denied;
  const char* failure;  // nullptr: all 100 rows
  bool fromFile;
};

class FetcherChoiceTest : public QueryTest, public ::testing::WithParamInterface<FetcherChoice> {};

TEST_P(FetcherChoiceTest, RowsOrAnError) {
  const FetcherChoice& choice = GetParam();
  if (choice.denied) {
    quarlo_local::FaultRule denied;
    denied.operation = "HeadObject";
    denied.status = 403;
    denied.error_name = "AccessDenied";
    denied.times = 0;
    service_->Faults().Add(denied);
  }
  Connect(choice.settings);
  const SQLRETURN rc = ExecDirect("SELECT n, name FROM numbers ORDER BY n");
  if (choice.failure != nullptr) {
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(Diagnostic(SQL_HANDLE_STMT, stmt_).rfind(choice.failure, 0), 0u)
        << Diagnostic(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(Requests("GetObject"), 0);
    return;
  }
  ASSERT_EQ(rc, SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(ReadNumbersInOrder(), 100);
  EXPECT_EQ(Requests("GetObject") > 0, choice.fromFile);
  EXPECT_EQ(Requests("GetQueryResultsStream") > 0, !choice.fromFile);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, FetcherChoiceTest,
    ::testing::Values(
        FetcherChoice{"AutoOnPrimary", "", false, nullptr, true},
        FetcherChoice{"AutoWithoutLocation", "Workgroup=streaming;", false, nullptr, false},
        FetcherChoice{"AutoRefused", "", true, nullptr, false},
        FetcherChoice{"BrelkWithoutLocation", "Workgroup=streaming;ResultFetcher=Brelk;", false,
                      "HY000 Couldn't fetch the result from empty location", false},
        FetcherChoice{"BrelkRefused", "ResultFetcher=Brelk;", true,
                      "HY000 [VeltroQuarlo][BrelkClientError]: ", false}),
    [](const ::testing::TestParamInfo<FetcherChoice>& info) { return info.param.name; });

// The result file over HTTPS, its server checked against the authority the connection trusts.
quarlo_local::LocalServiceOptions BrelkTlsServiceOptions() {
  quarlo_local::LocalServiceOptions options;
  options.tls = true;
  return options;
}

class BrelkOverTlsTest : public QueryTest {
 protected:
  BrelkOverTlsTest() : QueryTest(BrelkTlsServiceOptions()) {}
};

TEST_F(BrelkOverTlsTest, TheResultFileIsReadWithTheServicesAuthority) {
  ASSERT_EQ(service_->BaseUrl().rfind("https://", 0), 0u);
  Connect("ResultFetcher=Brelk;TrustedCerts=" + service_->CaCertificateFile().string() + ";");
  ASSERT_EQ(ExecDirect("SELECT n, name FROM numbers ORDER BY n"), SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(ReadNumbersInOrder(), 100);
  EXPECT_EQ(Requests("HeadObject"), 1);
  EXPECT_GT(Requests("GetObject"), 0);
  EXPECT_EQ(Requests("GetQueryResultsStream"), 0);
}

TEST_F(QueryTest, CancelFromASecondThreadEndsASlowQuery) {
  Connect("");
  quarlo_local::QueryTiming timing;
  timing.min_run_ms = 60000;
  service_->SetTiming(timing);
  SQLRETURN executed = SQL_SUCCESS;
  std::atomic<bool> ended{false};
  std::thread running([&] {
    executed = ExecDirect("SELECT * FROM numbers");
    ended = true;
  });
  // Until the query polls, or the call ends without ever polling (the checks below then fail).
  while (Requests("GetQueryExecution") < 2 && !ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto cancelled = std::chrono::steady_clock::now();
  EXPECT_EQ(SQLCancel(stmt_), SQL_SUCCESS);
  running.join();
  // A liveness bound: the query would run for a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(10));
  EXPECT_EQ(executed, SQL_ERROR);
  EXPECT_EQ(Diagnostic(SQL_HANDLE_STMT, stmt_), "HY008 [VeltroQuarlo] Operation canceled");
  EXPECT_EQ(Requests("StopQueryExecution"), 1);
}

}  // namespace
}  // namespace quarlo::testing

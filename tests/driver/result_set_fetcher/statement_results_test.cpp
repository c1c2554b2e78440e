// Executing statements on a connection whose client runs queries on the scripted service: the
// fetchers the ResultFetcher setting chooses, read through SQLBindCol and SQLGetData, update
// counts, prepare-time descriptions and SQLCancel from another thread.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/api/api_layer.h"
#include "driver/odbc_handles/connect_request.h"
#include "driver/odbc_handles/connection_services.h"
#include "driver/result_set_fetcher/fetcher_test_support.h"
#include "driver/result_set_fetcher/statement_results_test_support.h"
#include "driver/service/db_client.h"
#include "driver/service/query_submission.h"
#include "sdk/core/auth/zyl_credentials_provider.h"

namespace {

// The parameter is the ResultFetcher value put in the connection string, so one test body checks
// that each choice gives the application the same rows.
class EachFetcherTest : public StatementResultsTest,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(EachFetcherTest, ServesTheRowsToBoundAndUnboundColumns) {
  const std::vector<std::string> columns = {"n integer", "s"};
  // The first answer is RUNNING, so the execution has to poll again before it can read results.
  // The SELECT type in the second makes the first row of the first page a header to be skipped.
  calls_.statuses = {Status(State::RUNNING), Succeeded("SELECT")};
  // Both forms of the same two-page result are scripted, because the parameter decides which one
  // is read. The metadata line comes with each streamed page but the header row only with the
  // first; "t1" names the second page, which has no token and so ends the result.
  calls_.streams = {StreamPage(MetadataLine(columns) + RowLine({Cell("n"), Cell("s")}) +
                               RowLine({Cell("7"), Cell("seven")}) + "t1\n"),
                    StreamPage(MetadataLine(columns) + RowLine({Cell("-8"), std::nullopt}))};
  calls_.pages = {Page(columns, {{Cell("n"), Cell("s")}, {Cell("7"), Cell("seven")}}, "t1"),
                  Page(columns, {{Cell("-8"), std::nullopt}})};
  Connect(std::string("ResultFetcher=") + GetParam());

  ASSERT_EQ(ExecDirect("SELECT n, s FROM t"), SQL_SUCCESS) << Message();
  SQLINTEGER number = 0;
  SQLLEN numberLength = 0;
  // Column 1 is bound once and refilled by each Fetch, going from 7 to -8, while column 2 stays
  // unbound and is asked for with GetData after each Fetch.
  ASSERT_EQ(Bind(1, SQL_C_SLONG, &number, 0, &numberLength), SQL_SUCCESS);
  ASSERT_EQ(Fetch(), SQL_SUCCESS) << Message();
  EXPECT_EQ(number, 7);
  char text[16] = {};
  SQLLEN textLength = 0;
  ASSERT_EQ(GetData(2, SQL_C_CHAR, text, sizeof text, &textLength), SQL_SUCCESS);
  EXPECT_STREQ(text, "seven");
  ASSERT_EQ(Fetch(), SQL_SUCCESS) << Message();
  EXPECT_EQ(number, -8);
  EXPECT_EQ(GetData(2, SQL_C_CHAR, text, sizeof text, &textLength), SQL_SUCCESS);
  // A NULL is told by the length alone, so the buffer's text is not checked here.
  EXPECT_EQ(textLength, SQL_NULL_DATA);
  EXPECT_EQ(Fetch(), SQL_NO_DATA);
  // The whole name is compared, since "GetQueryResultsStream" begins with the same letters. Two
  // pages cost two requests on the chosen operation and none on the other.
  const bool paged = std::strcmp(GetParam(), "GetQueryResults") == 0;
  EXPECT_EQ(calls_.pageRequests.size(), paged ? 2u : 0u);
  EXPECT_EQ(calls_.streamRequests.size(), paged ? 0u : 2u);
  // "auto" streams: this query reported no output location.
}

INSTANTIATE_TEST_SUITE_P(ResultFetcher, EachFetcherTest,
                         ::testing::Values("auto", "GetQueryResultsStream", "GetQueryResults"));

TEST_F(StatementResultsTest, UpdateCountsAndPreparedDescriptions) {
  Connect("ResultFetcher=GetQueryResults");
  calls_.statuses = {Succeeded("INSERT")};
  // One page for each of the two executions: an update count of 0 makes the first return
  // SQL_NO_DATA, and the 4 of the second is what GetRowCount reads.
  calls_.pages = {Page({}, {}, "", 0), Page({}, {}, "", 4)};
  EXPECT_EQ(ExecDirect("INSERT INTO t VALUES (1)"), SQL_NO_DATA);
  calls_.statuses = {Succeeded("INSERT")};
  EXPECT_EQ(ExecDirect("INSERT INTO t SELECT * FROM u"), SQL_SUCCESS);
  SQLLEN rows = 0;
  EXPECT_EQ(Call([&](Statement& s) { return s.GetRowCount(&rows); }), SQL_SUCCESS);
  EXPECT_EQ(rows, 4);

  // Prepare runs the query wrapped to return no rows and describes its columns.
  calls_.statuses = {Succeeded("SELECT")};
  calls_.pages = {Page({"id integer", "label"}, {{Cell("id"), Cell("label")}})};
  // The semicolon and trailing comment have to go before the query is wrapped: left in, "-- all"
  // would comment out the closing parenthesis and the LIMIT 0 after it.
  ASSERT_EQ(Call([](Statement& s) { return s.Prepare("SELECT id, label FROM t; -- all", false); }),
            SQL_SUCCESS)
      << Message();
  EXPECT_EQ(calls_.starts.back().GetQueryString(),
            "SELECT * FROM (SELECT id, label FROM t) LIMIT 0;");
  SQLSMALLINT count = 0;
  EXPECT_EQ(Call([&](Statement& s) { return s.GetColumnsCount(&count); }), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
}

TEST_F(StatementResultsTest, CancelFromAnotherThreadStopsThePoll) {
  // Polled every ten minutes: only the cancel can end this execution soon.
  Connect(
      "ResultFetcher=auto;MinQueryExecutionPollingInterval=600000;"
      "MaxQueryExecutionPollingInterval=600000");
  calls_.statuses = {Status(State::RUNNING)};
  std::atomic<bool> polled{false};
  // Set from the executing thread once a status is asked for, so that the cancel below arrives
  // while the call is running and not before it.
  calls_.onStatus = [&] { polled = true; };
  SQLRETURN executed = SQL_SUCCESS;
  std::thread running([&] { executed = ExecDirect("SELECT pg_sleep(600)"); });
  while (!polled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The running call holds the statement: the cancel is only recorded and posts nothing.
  EXPECT_EQ(DriverCancel(stmt_->GetHandle()), SQL_SUCCESS);
  // The plain variable executed is written by the other thread, so it may be read only after the
  // join. The cancelled call itself returns the error, asks the service to stop q-1 and leaves no
  // fetcher on the statement.
  running.join();
  EXPECT_EQ(executed, SQL_ERROR);
  EXPECT_EQ(Outcome(executed), "HY008");
  EXPECT_EQ(Message(), "[VeltroQuarlo] Operation canceled");
  EXPECT_EQ(calls_.stops, std::vector<std::string>{"q-1"});
  EXPECT_EQ(stmt_->GetFetcher(), nullptr);

  // The next execution is not cancelled by the earlier request.
  calls_.onStatus = nullptr;
  // The ten-minute interval still applies to this connection, so the first status scripted here is
  // already the final one.
  calls_.statuses = {Succeeded("SELECT")};
  calls_.streams = {StreamPage(MetadataLine({"x"}) + RowLine({Cell("x")}) + RowLine({Cell("1")}))};
  EXPECT_EQ(ExecDirect("SELECT 1 AS x"), SQL_SUCCESS) << Message();
  EXPECT_EQ(Fetch(), SQL_SUCCESS);
}

}  // namespace

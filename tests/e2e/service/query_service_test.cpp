// Running queries and reading their rows over HTTP against the local test service: the SDK's
// query client under the driver's submission, polling, paged fetcher and cancel.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "driver/connection_settings.h"
#include "driver/driver.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/odbc_handles/environment_handle.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/query/query_context.h"
#include "driver/result_set_fetcher/result_page_sources.h"
#include "driver/result_set_fetcher/result_set.h"
#include "driver/service/query_submission.h"
#include "driver/service/sdk_query_service_calls.h"
#include "driver/sql_exception.h"
#include "local_service.h"
#include "sdk/clients/quarlo/quarlo_client.h"
#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/zyl_api.h"

namespace {

// Runs statements through the driver's RunQuery and ResultSetBlock against a service started in
// the fixture, and checks rows, update counts, errors and cancellation. Run puts a query text into
// the shared context_, submits it and returns a fetcher over the result's pages. The tests then
// step the fetcher, read cells with Text, and consult context_ for what the submission left there.
// The service's request log shows what really went over HTTP. The service and the SDK must be up
// before the client is built, and the client must be gone before the SDK shuts down.
class QueryServiceTest : public ::testing::Test {
 protected:
  // The service starts first because the client's endpoint is the service's base URL. The driver
  // handles are older still: env_ and stmt_ are set by member initializers, which run before this
  // body and so before InitAPI.
  QueryServiceTest() : service_(quarlo_local::LocalServiceOptions()) {
    service_.Start();
    Zyl::InitAPI(options_);
    const quarlo_local::LocalServiceOptions& options = service_.Options();
    Zyl::Client::ClientConfiguration config(true, "legacy", true);
    config.region = options.region;
    config.endpointOverride = service_.BaseUrl();
    config.requestTimeoutMs = 30000;
    config.retryStrategy = std::make_shared<Zyl::Client::DefaultRetryStrategy>(2, 1);
    client_ = std::make_unique<Zyl::Quarlo::QuarloClient>(
        std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(Zyl::Auth::ZYLCredentials(
            options.credentials.access_key_id, options.credentials.secret_key)),
        config);
    calls_ = std::make_unique<SdkQueryServiceCalls>(*client_, nullptr);
    settings_.SetDefaults();
    // ALargeResultIsReadToItsEnd counts requests on the strength of this page size: 25,001 rows at
    // 1,000 a page make 25 full pages and one page with a single row, 26 in all.
    settings_.Set("RowsToFetchPerBlock", "1000");
  }
  // Undoes the constructor backwards: calls_ goes before the client it was built on, the client
  // before the SDK is shut down, and the service last.
  ~QueryServiceTest() override {
    env_->DeallocateSelf();
    calls_.reset();
    client_.reset();
    Zyl::ShutdownAPI(options_);
    service_.Stop();
  }

  // Runs the query and reads its result through the paged fetcher.
  std::unique_ptr<ResultSetBlock> Run(const std::string& query) {
    // A fresh context keeps the statement type, execution id or cancel flag of an earlier query in
    // the same test out of this one.
    context_ = QueryContext();
    context_.query = query;
    RunQuery(*calls_, settings_, context_);
    auto fetcher = std::make_unique<ResultSetBlock>(PagesOf(*calls_, settings_), context_);
    stmt_->DescribeResult(*fetcher);
    return fetcher;
  }

  // Column numbers start at 0. NULL becomes a visible marker so that it can be told from an empty
  // string. A cell that holds something other than text makes std::get throw.
  static std::string Text(const ResultSetFetcherBase& fetcher, size_t column) {
    const DataColumn& cell = fetcher.DataColumns()[column];
    return cell.hasValue ? std::get<std::string>(cell.value) : "<NULL>";
  }

  quarlo_local::LocalService service_;
  Zyl::StartupOptions options_;
  std::unique_ptr<Zyl::Quarlo::QuarloClient> client_;
  std::unique_ptr<SdkQueryServiceCalls> calls_;
  ConnectionSettings settings_;
  QueryContext context_;
  Environment* env_ = Driver::GetInstance().allocateEnvironment<Environment>();
  // Built from env_, so it must stay declared after it: members are initialized in the order of
  // their declaration.
  Statement* stmt_ = env_->allocateConnection()->allocateStatement();
};

TEST_F(QueryServiceTest, SampleTypesComeBackAsTheServiceWroteThem) {
  auto fetcher = Run("SELECT id, label, note, day FROM all_types ORDER BY id");
  EXPECT_EQ(context_.statementType, "SELECT");
  std::vector<std::string> labels;
  size_t longNote = 0;
  // The loop ends on anything but SQL_SUCCESS, an error included, so it is the row count asserted
  // below that shows the result was read whole.
  while (fetcher->FetchNextRow() == SQL_SUCCESS) {
    labels.push_back(Text(*fetcher, 1));
    // The id is an int32_t here but an int64_t in the bench table; asking std::get for the wrong
    // one throws.
    if (std::get<int32_t>(fetcher->DataColumns()[0].value) == 6)
      longNote = Text(*fetcher, 2).size();
  }
  // Must be an ASSERT: the lines below index labels up to 4 and would run past the end of a
  // shorter list.
  ASSERT_EQ(labels.size(), 6u);
  EXPECT_EQ(labels[0], "plain text");
  EXPECT_EQ(labels[1], "<NULL>");
  EXPECT_EQ(labels[2], "");
  EXPECT_EQ(labels[3], "Grüße, 世界 — ¿qué?");
  EXPECT_EQ(labels[4], "He said \"hi\", then\nleft\twith \\backslash");
  EXPECT_EQ(longNote, 6000u);
}

TEST_F(QueryServiceTest, ALargeResultIsReadToItsEnd) {
  constexpr int64_t kRows = 25000;
  service_.GenerateBenchTable(kRows);
  auto fetcher = Run("SELECT id, name, note FROM bench_rows ORDER BY id");
  // The id the next row must carry. It ends one past the last row read, hence the subtraction in
  // the final check.
  int64_t expected = 1;
  while (fetcher->FetchNextRow() == SQL_SUCCESS) {
    // ASSERT stops at the first wrong row instead of reporting a failure for thousands of them.
    ASSERT_EQ(std::get<int64_t>(fetcher->DataColumns()[0].value), expected);
    ASSERT_EQ(Text(*fetcher, 1), "name " + std::to_string(expected));
    // Row 20 has a NULL note, row 97 has "note 0" and row 98 has "note 1".
    ASSERT_EQ(Text(*fetcher, 2),
              expected % 10 == 0 ? "<NULL>" : "note " + std::to_string(expected % 97));
    ++expected;
  }
  EXPECT_EQ(expected - 1, kRows);
  // The header row is the first of the 25,001 rows the pages hold.
  EXPECT_EQ(service_.Requests().Counts()["GetQueryResults"], 26);
}

TEST_F(QueryServiceTest, FailedQueriesAndUpdateCounts) {
  try {
    Run("SELECT no_such_column FROM all_types");
    // Reached when Run returns normally, which would mean that the unknown column was accepted.
    ADD_FAILURE();
  } catch (const SqlException& e) {
    EXPECT_EQ(e.GetSqlState(), "42000");
    EXPECT_NE(std::string(e.what()).find("[VeltroQuarlo][QuarloClientError]: ErrorType: 1006"),
              std::string::npos)
        << e.what();
  }
  // The INSERT below writes into this table, so the order of the two statements matters.
  EXPECT_FALSE(Run("CREATE TABLE copied (n INTEGER)")->HasResultSet());
  auto fetcher = Run("INSERT INTO copied SELECT n FROM numbers");
  EXPECT_EQ(context_.statementType, "INSERT");
  EXPECT_FALSE(fetcher->HasResultSet());
  EXPECT_EQ(fetcher->GetRowCount(), 100);
  // Fetching from a statement without a result set must say "no data", not raise an error.
  EXPECT_EQ(fetcher->FetchNextRow(), SQL_NO_DATA);
}

// Below the driver's own refusal, the SDK writes a text holding U+0000 whole: the service reads
// the NUL and the text after it, and refuses the request rather than run its first half.
TEST_F(QueryServiceTest, TextsHoldingNulReachTheServiceWhole) {
  using namespace std::string_literals;
  context_ = QueryContext();
  // The s suffix takes the length from the literal. Built from a plain C string, the text would
  // end at the NUL and the test would send just its first half.
  context_.query = "SELECT 'x\0' AS t --"s;
  context_.executionParameters = {"CAST('x\0' AS CHAR(2))"s};
  // Calls RunQuery directly, since a refused submission leaves no pages to read.
  EXPECT_THROW(RunQuery(*calls_, settings_, context_), SqlException);
  std::string body;
  for (const quarlo_local::LoggedRequest& request : service_.Requests().Entries()) {
    if (request.operation == "StartQueryExecution") body = request.body;
  }
  EXPECT_NE(body.find(R"("SELECT 'x\u0000' AS t --")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"j(["CAST('x\u0000' AS CHAR(2))"])j"), std::string::npos) << body;
}

TEST_F(QueryServiceTest, CancelStopsASlowQueryOnTheService) {
  quarlo_local::QueryTiming timing;
  timing.min_run_ms = 60000;
  service_.SetTiming(timing);
  std::atomic<bool> cancel{false};
  context_.query = "SELECT * FROM numbers";
  // The context keeps the address of a local variable, so the thread must be joined before this
  // test returns.
  context_.cancelRequested = &cancel;
  // Written by the running thread and read after join, so it needs no lock.
  std::string sqlstate;
  std::thread running([&] {
    try {
      RunQuery(*calls_, settings_, context_);
    } catch (const SqlException& e) {
      sqlstate = e.GetSqlState();
    }
  });
  // Two status requests prove that the query was submitted and that the driver is in its polling
  // loop, so the flag is seen there and not before the submission.
  while (service_.Requests().Counts()["GetQueryExecution"] < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto cancelled = std::chrono::steady_clock::now();
  cancel = true;
  running.join();
  // A liveness bound: the query would run for a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(10));
  EXPECT_EQ(sqlstate, "HY008");
  EXPECT_EQ(service_.Requests().Counts()["StopQueryExecution"], 1);
  // The service ends a running query on its own worker after the stop was answered: wait for the
  // state to leave RUNNING (a generous ceiling), then it must be CANCELLED.
  Zyl::Quarlo::Model::GetQueryExecutionRequest status;
  // The id is in the context even though RunQuery ended by throwing.
  status.SetQueryExecutionId(context_.queryExecutionId);
  using State = Zyl::Quarlo::Model::QueryExecutionState;
  State state = State::RUNNING;
  const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < ceiling) {
    state = client_->GetQueryExecution(status).GetResult().GetQueryExecution().GetStatus()
                .GetState();
    // Any ended state leaves the loop, so a query that finished as something other than CANCELLED
    // fails the check at once instead of at the ceiling.
    if (state != State::RUNNING && state != State::QUEUED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(state, State::CANCELLED);
}

}  // namespace

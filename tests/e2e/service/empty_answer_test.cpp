// Answers with a success status that are not their operation's answer, from the local test service:
// a bare "HTTP/1.1 200 OK" closed with the connection (a body that ends before it began), and a
// 200 holding another document. Each is retried as a cut answer is, then fails naming the
// operation, the endpoint and the status; a read gives the result's first rows and then fails. None
// is ever an empty page, object or result.
#include <gtest/gtest.h>
#include <sqlext.h>
#include <strings.h>

#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "driver/connection_settings.h"
#include "driver/driver.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/odbc_handles/environment_handle.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/query/query_context.h"
#include "driver/result_set_fetcher/result_page_sources.h"
#include "driver/result_set_fetcher/result_set.h"
#include "driver/result_set_fetcher/stream_result_set.h"
#include "driver/service/query_submission.h"
#include "driver/service/sdk_query_service_calls.h"
#include "driver/sql_exception.h"
#include "local_service.h"
#include "sdk/clients/brelk/brelk_client.h"
#include "sdk/clients/brelk/brelk_client_configuration.h"
#include "sdk/clients/brelk/brelk_endpoint_provider.h"
#include "sdk/clients/brelk/model/get_object_request.h"
#include "sdk/clients/brelk/model/head_object_request.h"
#include "sdk/clients/quarlo-streaming/quarlo_streaming_client.h"
#include "sdk/clients/quarlo/model/get_work_group_request.h"
#include "sdk/clients/quarlo/quarlo_client.h"
#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/zyl_api.h"

namespace {

using quarlo_local::FaultKind;

// How a case reaches its operation: through the driver's query submission or a fetcher, or
// straight through the SDK client the driver's wrapper calls.
enum class Path { kStart, kPoll, kPaged, kStreamed, kWorkGroup, kHeadObject, kGetObject };

struct Case {
  const char* what;
  Path path;
  const char* operation;
  FaultKind kind;
  std::string body;  // kAnswer
  std::string why;   // what the failure says is missing
};

constexpr int kAttempts = 3;  // the first and two retries
constexpr int kPageRows = 30;

class EmptyAnswerTest : public ::testing::Test {
 protected:
  EmptyAnswerTest() : service_(quarlo_local::LocalServiceOptions()) {
    service_.Start();
    Zyl::InitAPI(options_);
    const quarlo_local::LocalServiceOptions& options = service_.Options();
    Zyl::Client::ClientConfiguration config(true, "legacy", true);
    config.region = options.region;
    config.endpointOverride = service_.BaseUrl();
    config.requestTimeoutMs = 30000;
    config.retryStrategy = std::make_shared<Zyl::Client::DefaultRetryStrategy>(kAttempts - 1, 1);
    provider_ = std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(Zyl::Auth::ZYLCredentials(
        options.credentials.access_key_id, options.credentials.secret_key));
    client_ = std::make_unique<Zyl::Quarlo::QuarloClient>(provider_, config);
    streaming_ = std::make_unique<Zyl::QuarloStreaming::QuarloStreamingClient>(provider_, config);
    brelk_ = std::make_unique<Zyl::Brelk::BrelkClient>(
        provider_, std::make_shared<Zyl::Brelk::Endpoint::BrelkEndpointProvider>(),
        Zyl::Brelk::BrelkClientConfiguration(
            config, Zyl::Brelk::BrelkClientConfiguration::PayloadSigningPolicy::Never, true,
            Zyl::Brelk::UsEast1RegionalEndpointOption::NOT_SET));
    calls_ = std::make_unique<SdkQueryServiceCalls>(
        *client_, StreamCallOver(*streaming_, StreamingEndpoint{}));
    settings_.SetDefaults();
    settings_.Set("RowsToFetchPerBlock", std::to_string(kPageRows));
    service_.PutObject("results", "result.csv", "\"n\"\n\"1\"\n");
  }
  ~EmptyAnswerTest() override {
    env_->DeallocateSelf();
    calls_.reset();
    brelk_.reset();
    streaming_.reset();
    client_.reset();
    Zyl::ShutdownAPI(options_);
    service_.Stop();
  }

  void Run() {
    context_ = QueryContext();
    context_.query = "SELECT n, name FROM numbers ORDER BY n";
    RunQuery(*calls_, settings_, context_);
  }

  // The rows of the numbers a fetcher gives until it fails; its failure goes to `failure`.
  std::vector<std::string> Read(ResultSetFetcherBase& fetcher, std::string& failure) {
    stmt_->DescribeResult(fetcher);
    std::vector<std::string> names;
    try {
      while (fetcher.FetchNextRow() == SQL_SUCCESS) {
        const DataColumn& cell = fetcher.DataColumns()[1];
        names.push_back(cell.hasValue ? std::get<std::string>(cell.value) : "<NULL>");
      }
    } catch (const SqlException& e) {
      failure = e.GetSqlState() + " " + e.what();
    }
    return names;
  }

  // The failure of the driver's path, or of the SDK client's call as "message|endpoint|status".
  std::string Fail(const Case& c, std::vector<std::string>& rows) {
    std::string failure;
    try {
      switch (c.path) {
        case Path::kStart:
        case Path::kPoll:
          Run();
          break;
        case Path::kPaged: {
          Run();
          ResultSetBlock fetcher(PagesOf(*calls_, settings_), context_);
          rows = Read(fetcher, failure);
          break;
        }
        case Path::kStreamed: {
          Run();
          StreamResultSetBlock fetcher(StreamedPagesOf(*calls_, settings_), context_);
          rows = Read(fetcher, failure);
          break;
        }
        case Path::kWorkGroup: {
          Zyl::Quarlo::Model::GetWorkGroupRequest request;
          request.SetWorkGroup("primary");
          return Described(client_->GetWorkGroup(request));
        }
        case Path::kHeadObject: {
          Zyl::Brelk::Model::HeadObjectRequest request;
          request.SetBucket("results");
          request.SetKey("result.csv");
          return Described(brelk_->HeadObject(request));
        }
        case Path::kGetObject: {
          Zyl::Brelk::Model::GetObjectRequest request;
          request.SetBucket("results");
          request.SetKey("result.csv");
          request.SetRange("bytes=0-3");
          return Described(brelk_->GetObject(request));
        }
      }
    } catch (const SqlException& e) {
      failure = e.GetSqlState() + " " + e.what();
    }
    return failure;
  }

  // The client's attempts of the operation, told apart by the call and attempt each names (a
  // request that libcurl sends again on a fresh connection is the same attempt).
  int Attempts(const std::string& operation) {
    std::set<std::string> attempts;
    for (const quarlo_local::LoggedRequest& request : service_.Requests().Entries()) {
      if (request.operation != operation) continue;
      std::string call, attempt;
      for (const auto& [name, value] : request.headers) {
        if (strcasecmp(name.c_str(), "qor-sdk-invocation-id") == 0) call = value;
        if (strcasecmp(name.c_str(), "qor-sdk-request") == 0) attempt = value;
      }
      attempts.insert(call + " " + attempt);
    }
    return static_cast<int>(attempts.size());
  }

  template <class Outcome>
  static std::string Described(const Outcome& outcome) {
    if (outcome.IsSuccess()) return "";
    const auto& error = outcome.GetError();
    return error.GetMessage() + "|" + error.GetEndpoint() + "|" +
           std::to_string(static_cast<int>(error.GetResponseCode())) + "|" +
           (error.ShouldRetry() ? "retryable" : "final");
  }

  quarlo_local::LocalService service_;
  Zyl::StartupOptions options_;
  std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider_;
  std::unique_ptr<Zyl::Quarlo::QuarloClient> client_;
  std::unique_ptr<Zyl::QuarloStreaming::QuarloStreamingClient> streaming_;
  std::unique_ptr<Zyl::Brelk::BrelkClient> brelk_;
  std::unique_ptr<SdkQueryServiceCalls> calls_;
  ConnectionSettings settings_;
  QueryContext context_;
  Environment* env_ = Driver::GetInstance().allocateEnvironment<Environment>();
  Statement* stmt_ = env_->allocateConnection()->allocateStatement();
};

TEST_F(EmptyAnswerTest, IsRetriedThenFailsNamingTheOperationTheEndpointAndTheStatus) {
  const std::string empty = "the body is empty";
  const std::string noLength = "the answer has no content-length header";
  const std::vector<Case> cases = {
      {"StartQueryExecution, bare", Path::kStart, "StartQueryExecution", FaultKind::kBare, "",
       empty},
      {"StartQueryExecution, the status document", Path::kStart, "StartQueryExecution",
       FaultKind::kAnswer, R"({"QueryExecution":{"QueryExecutionId":"q"}})",
       "the body has no \"QueryExecutionId\" text"},
      {"GetQueryExecution, bare", Path::kPoll, "GetQueryExecution", FaultKind::kBare, "", empty},
      {"GetQueryExecution, the start document", Path::kPoll, "GetQueryExecution",
       FaultKind::kAnswer, R"({"QueryExecutionId":"q"})",
       "the body has no \"QueryExecution\" object"},
      {"a results page, bare", Path::kPaged, "GetQueryResults", FaultKind::kBare, "", empty},
      {"a results page, an object without the result set", Path::kPaged, "GetQueryResults",
       FaultKind::kAnswer, R"({"UpdateCount":0,"NextToken":"t"})",
       "the body has no \"ResultSet\" object"},
      {"a results page, a proxy's page", Path::kPaged, "GetQueryResults", FaultKind::kAnswer,
       "<html>proxy</html>", "the body is not a JSON object"},
      {"a stream page, bare", Path::kStreamed, "GetQueryResultsStream", FaultKind::kBare, "",
       empty},
      {"a stream page, a proxy's page", Path::kStreamed, "GetQueryResultsStream",
       FaultKind::kAnswer, "<html>proxy</html>\n", "the body's first line is not a JSON object"},
      {"a stream page, its columns' line cut", Path::kStreamed, "GetQueryResultsStream",
       FaultKind::kAnswer, "{\"ColumnInfo\":[{\"Name\":\"n\"\n",
       "the body's first line is not a JSON object"},
      {"GetWorkGroup, bare", Path::kWorkGroup, "GetWorkGroup", FaultKind::kBare, "", empty},
      {"GetWorkGroup, the list document", Path::kWorkGroup, "GetWorkGroup", FaultKind::kAnswer,
       R"({"WorkGroups":[]})", "the body has no \"WorkGroup\" object"},
      {"HeadObject, bare", Path::kHeadObject, "HeadObject", FaultKind::kBare, "", noLength},
      {"GetObject of a range, bare", Path::kGetObject, "GetObject", FaultKind::kBare, "", noLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service_.Faults().Clear();
    service_.Requests().Clear();
    quarlo_local::FaultRule rule;
    rule.operation = c.operation;
    rule.kind = c.kind;
    rule.status = 200;
    rule.body = c.body;
    // A read gets its first page whole; every request after it gets the fault.
    rule.skip = c.path == Path::kPaged || c.path == Path::kStreamed ? 1 : 0;
    rule.times = 0;
    service_.Faults().Add(rule);
    std::vector<std::string> rows;
    const std::string failure = Fail(c, rows);
    const std::string message =
        "The answer is not a " + std::string(c.operation) + " answer: " + c.why + ".";
    if (c.path == Path::kWorkGroup || c.path == Path::kHeadObject || c.path == Path::kGetObject) {
      EXPECT_EQ(failure, message + "|" + service_.BaseUrl() + "|200|retryable");
    } else {
      EXPECT_EQ(failure.rfind("HY000 [VeltroQuarlo][QuarloClientError]: ", 0), 0u) << failure;
      const std::string details =
          message + " (" + c.operation + " at " + service_.BaseUrl() + ": HTTP status 200)";
      EXPECT_EQ(failure.substr(failure.size() - std::min(failure.size(), details.size())), details)
          << failure;
    }
    // Asked once and retried twice; a poll that cannot be read is not polled on.
    EXPECT_EQ(Attempts(c.operation), kAttempts + rule.skip);
    if (c.path == Path::kPaged || c.path == Path::kStreamed) {
      // The rows before the failure are the result's first rows: the first page's, the column
      // names' row aside, in order, and none after them.
      ASSERT_EQ(rows.size(), static_cast<size_t>(kPageRows - 1));
      for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i], "number " + std::to_string(i + 1));
      }
    }
  }
}

// An answer that is not the document, once: the retry gets the real one, and nothing is lost.
TEST_F(EmptyAnswerTest, ABareAnswerOnceIsRetriedAndTheResultArrivesWhole) {
  for (const Path path : {Path::kPaged, Path::kStreamed}) {
    SCOPED_TRACE(path == Path::kPaged ? "paged" : "streamed");
    service_.Faults().Clear();
    quarlo_local::FaultRule rule;
    rule.operation = path == Path::kPaged ? "GetQueryResults" : "GetQueryResultsStream";
    rule.kind = FaultKind::kBare;
    rule.status = 200;
    rule.skip = 1;
    service_.Faults().Add(rule);
    Run();
    std::string failure;
    std::vector<std::string> rows;
    if (path == Path::kPaged) {
      ResultSetBlock fetcher(PagesOf(*calls_, settings_), context_);
      rows = Read(fetcher, failure);
    } else {
      StreamResultSetBlock fetcher(StreamedPagesOf(*calls_, settings_), context_);
      rows = Read(fetcher, failure);
    }
    EXPECT_EQ(failure, "");
    ASSERT_EQ(rows.size(), 100u);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], "number " + std::to_string(i + 1));
    EXPECT_EQ(service_.Faults().Rules().at(0).fired, 1);
  }
}

}  // namespace

// End to end: the streaming client, signed with static keys, reads a finished query's rows block
// by block from the local test service started in this process on a free port.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "local_service.h"
#include "sdk/clients/quarlo-streaming/quarlo_streaming_errors.h"
#include "streaming_test_support.h"

namespace {

using quarlo::testing::GetQueryResultsStreamRequest;
using quarlo_local::LocalService;
using quarlo_local::LocalServiceOptions;
using quarlo_local::QueryState;

// Drives a real streaming client against a LocalService in the same process, so signing, paging
// and error mapping are checked without scripted answers. SetUp starts the SDK and then the
// service; a test runs a query to its end through the service's own execution interface, or skips
// that when it expects a refusal, and then asks for the rows over HTTP with a client from
// Client(). The key pair and region in the options must match what the client signs with, so the
// same secret stands in both places.
class StreamingAgainstTheLocalService : public quarlo::testing::StreamingSdkTest {
 protected:
  void SetUp() override {
    StreamingSdkTest::SetUp();
    LocalServiceOptions options;
    options.credentials = {"QLOCALSTREAMING", "local-streaming-secret", ""};
    options.region = "us-east-1";
    service = std::make_unique<LocalService>(options);
    service->Start();
  }
  void TearDown() override {
    // The base destroys the clients and ends the SDK first, so the service is still running while
    // they are torn down.
    StreamingSdkTest::TearDown();
    service->Stop();
  }

  // Runs the query inside the service and waits for it to succeed.
  std::string FinishedQuery(const std::string& sql) {
    quarlo_local::StartRequest start;
    start.query = sql;
    start.workgroup = "streaming";
    const auto started = service->Executions().Start(start);
    // A failed check only records the failure here: gtest's ASSERT macros need a function that
    // returns void, and this one returns the id.
    EXPECT_TRUE(started.error.empty()) << started.error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto info = service->Executions().Get(started.id);
      // Polling goes on while the execution is missing, queued or running; another state ends the
      // wait, and one other than kSucceeded is reported with its reason.
      if (info && info->state != QueryState::kQueued && info->state != QueryState::kRunning) {
        EXPECT_EQ(info->state, QueryState::kSucceeded) << info->state_change_reason;
        return started.id;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the query did not finish";
    return started.id;
  }

  // Another secret under the same key id spoils the signature alone, which the refusal test relies
  // on. Each call makes a further client, owned by the base until TearDown, so references from
  // earlier calls stay valid.
  quarlo::testing::QuarloStreamingClient& Client(
      const std::string& secret = "local-streaming-secret") {
    return MakeClient(LoopbackConfiguration(service->BaseUrl()),
                      StaticKeys("QLOCALSTREAMING", secret));
  }

  static std::vector<std::string> Lines(std::iostream& body) {
    std::vector<std::string> lines;
    for (std::string line; std::getline(body, line);) lines.push_back(line);
    return lines;
  }

  std::unique_ptr<LocalService> service;
};

TEST_F(StreamingAgainstTheLocalService, ReadsEveryRowBlockByBlock) {
  const std::string id = FinishedQuery("SELECT n, name FROM numbers WHERE n <= 3 ORDER BY n");
  auto& client = Client();

  GetQueryResultsStreamRequest first = RequestFor(id);
  // The header row counts towards the limit: the query gives 4 rows with it, so blocks of 2 hold
  // the header and row 1, then rows 2 and 3.
  first.SetMaxResults(2);
  auto outcome = client.GetQueryResultsStream(first);
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  EXPECT_FALSE(outcome.GetResult().GetRequestId().empty());
  EXPECT_EQ(outcome.GetResult().GetUpdateCount(), 0);
  std::vector<std::string> lines = Lines(outcome.GetResult().GetPayload());
  // Metadata, the header row, one row, and the token of the next block alone on its line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("{", 0), 0u);
  EXPECT_EQ(lines[1], "{\"data\":[{\"varCharValue\":\"n\"},{\"varCharValue\":\"name\"}]}");
  EXPECT_EQ(lines[2], "{\"data\":[{\"varCharValue\":\"1\"},{\"varCharValue\":\"number 1\"}]}");

  GetQueryResultsStreamRequest next = RequestFor(id);
  next.SetMaxResults(2);
  next.SetNextToken(lines[3]);
  outcome = client.GetQueryResultsStream(next);
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  lines = Lines(outcome.GetResult().GetPayload());
  ASSERT_EQ(lines.size(), 3u);  // metadata and the last two rows, no token
  EXPECT_EQ(lines[1], "{\"data\":[{\"varCharValue\":\"2\"},{\"varCharValue\":\"number 2\"}]}");
  EXPECT_EQ(lines[2], "{\"data\":[{\"varCharValue\":\"3\"},{\"varCharValue\":\"number 3\"}]}");
}

TEST_F(StreamingAgainstTheLocalService, TheServicesRefusalsArriveAsTheirErrors) {
  const auto unknown = Client().GetQueryResultsStream(RequestFor("no-such-query"));
  ASSERT_FALSE(unknown.IsSuccess());
  EXPECT_EQ(unknown.GetError().GetErrorType(),
            Zyl::QuarloStreaming::QuarloStreamingErrors::INVALID_REQUEST);
  EXPECT_EQ(unknown.GetError().GetMessage(), "QueryExecution no-such-query was not found.");

  const auto unsigned_right = Client("not-the-secret").GetQueryResultsStream(RequestFor("q"));
  ASSERT_FALSE(unsigned_right.IsSuccess());
  // The core errors are a different enum from the service's errors, so both sides are compared as
  // integers.
  EXPECT_EQ(static_cast<int>(unsigned_right.GetError().GetErrorType()),
            static_cast<int>(Zyl::Client::CoreErrors::INVALID_SIGNATURE));
}

}  // namespace

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "service_fixture.h"

namespace quarlo_local::testing {
namespace {

constexpr const char* kReuse =
    "\"ResultReuseConfiguration\":{\"ResultReuseByAgeConfiguration\":{\"Enabled\":true,"
    "\"MaxAgeInMinutes\":60}}";

class KeptResultsTest : public ServiceTest {
 protected:
  void SetUp() override {}

  void Start(KeptResults kept) {
    LocalServiceOptions options;
    options.kept = kept;
    StartService(std::move(options));
  }

  std::string Location(const std::string& id) {
    const Reply execution =
        client->Call("GetQueryExecution", "{\"QueryExecutionId\":" + Quoted(id) + "}");
    return execution.Json()
        .GetObject("QueryExecution")
        .GetObject("ResultConfiguration")
        .GetString("OutputLocation")
        .value_or("");
  }

  // HeadObject of a result's location ("brelk://bucket/key").
  int HeadStatus(const std::string& location) {
    return client->Object("HEAD", "/" + location.substr(std::string("brelk://").size())).status;
  }

  uint64_t BytesOnDisk() {
    uint64_t bytes = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(service->Options().state_folder / "results")) {
      bytes += entry.file_size();
    }
    return bytes;
  }
};

TEST_F(KeptResultsTest, AReusedResultLivesWhileALaterQueryNamesIt) {
  Start(KeptResults{2, uint64_t{1} << 30, 100});
  const std::string sql = "SELECT n, name FROM numbers WHERE n <= 3 ORDER BY n";
  const std::string first = client->RunQuery(sql);
  const std::string other = client->RunQuery("SELECT 1");
  const std::string later = client->RunQuery(sql, kReuse);
  const std::string location = Location(later);
  ASSERT_EQ(location, Location(first));  // the later query answers with the first one's result

  // A third result is one too many: the first query and the other one are the oldest names of
  // what is kept and go; the later query still names the first one's result.
  client->RunQuery("SELECT 2");
  EXPECT_EQ(Results(first).ErrorType(), "InvalidRequestException");
  EXPECT_EQ(Results(other).ErrorType(), "InvalidRequestException");
  EXPECT_EQ(HeadStatus(location), 200);
  const Reply object = client->Object("GET", "/" + location.substr(std::string("brelk://").size()));
  EXPECT_EQ(object.body,
            "\"n\",\"name\"\n\"1\",\"number 1\"\n\"2\",\"number 2\"\n\"3\",\"number 3\"\n");
  const Reply page = Results(later);
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(Rows(page).size(), 4u);  // the header row and three rows

  // Once no query names the result, its file goes.
  client->RunQuery("SELECT 3");
  EXPECT_EQ(HeadStatus(location), 404);
  EXPECT_EQ(Results(later).ErrorType(), "InvalidRequestException");
}

TEST_F(KeptResultsTest, KeptResultsCountTheBytesOnDiskAndTheOldestGoFirst) {
  // Room for the result files of about two of these queries.
  const std::string sql = "SELECT n, square, root, name FROM numbers";
  Start(KeptResults{200, uint64_t{1} << 30, 100});
  client->RunQuery(sql);
  const uint64_t one = BytesOnDisk();
  EXPECT_EQ(service->Executions().KeptBytes(), one);
  client->RunQuery(sql);
  EXPECT_EQ(service->Executions().KeptBytes(), 2 * one);

  Start(KeptResults{200, 2 * one + one / 2, 100});
  const std::string ids[] = {client->RunQuery(sql), client->RunQuery(sql), client->RunQuery(sql)};
  EXPECT_EQ(Results(ids[0]).ErrorType(), "InvalidRequestException");
  EXPECT_EQ(HeadStatus(Location(ids[0])), 404);
  for (const std::string& kept : {ids[1], ids[2]}) {
    EXPECT_EQ(Results(kept).status, 200);
    EXPECT_EQ(HeadStatus(Location(kept)), 200);
  }
  EXPECT_EQ(service->Executions().KeptCount(), 2u);
  EXPECT_EQ(BytesOnDisk(), 2 * one);

  // The newest result stays, however large.
  Start(KeptResults{200, 1, 100});
  const std::string newest = client->RunQuery(sql);
  EXPECT_EQ(Results(newest).status, 200);
  EXPECT_EQ(BytesOnDisk(), one);
}

// A result a client has begun to read stays until the read reaches its end, whichever way it
// reads: a new result that does not fit beside it is refused naming the flag that bounds the
// room, and once the read is done the bound drops the old result for the next one.
TEST_F(KeptResultsTest, AResultBeingReadIsNeverDroppedForTheBound) {
  const std::string sql = "SELECT n, square, root, name FROM numbers ORDER BY n";
  Start(KeptResults{200, uint64_t{1} << 30, 100});
  client->RunQuery(sql);
  const uint64_t one = BytesOnDisk();
  const struct {
    const char* way;
    std::function<int(const std::string& id)> first_part;  // the HTTP status of the first part
    std::function<int(const std::string& id)> the_rest;
  } ways[] = {
      {"result pages",
       [&](const std::string& id) { return Results(id, "\"MaxResults\":2").status; },
       [&](const std::string& id) {
         const Reply first = Results(id, "\"MaxResults\":2");
         return Results(id, "\"NextToken\":" +
                                Quoted(first.Json().GetString("NextToken").value_or("")))
             .status;
       }},
      {"streamed pages",
       [&](const std::string& id) {
         return client->Stream("QueryExecutionId=" + id + "&MaxResults=2").status;
       },
       [&](const std::string& id) {
         // A page that has more after it ends with the token line.
         const Reply first = client->Stream("QueryExecutionId=" + id + "&MaxResults=2");
         std::string body = first.body;
         while (!body.empty() && body.back() == '\n') body.pop_back();
         const std::string token = body.substr(body.rfind('\n') + 1);
         return client
             ->Stream("QueryExecutionId=" + id + "&MaxResults=100000&NextToken=" + token)
             .status;
       }},
      {"ranges of the result file",
       [&](const std::string& id) {
         return client->Object("GET", "/" + Location(id).substr(8), "bytes=0-9").status;
       },
       [&](const std::string& id) {
         return client->Object("GET", "/" + Location(id).substr(8), "bytes=10-").status;
       }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    Start(KeptResults{200, one + one / 2, 100});
    const std::string read = client->RunQuery(sql);
    ASSERT_EQ(w.first_part(read) / 100, 2);

    const std::string refused = client->StartQuery(sql);
    const Reply execution = client->WaitForQuery(refused);
    const JsonView status = Status(execution);
    EXPECT_EQ(status.GetString("State").value_or(""), "FAILED");
    EXPECT_NE(status.GetString("StateChangeReason").value_or("").find("--kept-results-mib"),
              std::string::npos)
        << status.GetString("StateChangeReason").value_or("");
    EXPECT_EQ(w.the_rest(read) / 100, 2);
    EXPECT_EQ(BytesOnDisk(), one) << "the refused result left its files";

    const std::string next = client->RunQuery(sql);
    EXPECT_EQ(Results(next).status, 200);
    EXPECT_EQ(Results(read).ErrorType(), "InvalidRequestException");
  }
}

// The result of a query still running counts in the bound with the bytes it has written: the
// kept ones make room for it before it ends.
TEST_F(KeptResultsTest, AResultBeingWrittenCountsInTheBound) {
  const std::string sql = "SELECT n, square, root, name FROM numbers ORDER BY n";
  Start(KeptResults{200, uint64_t{1} << 30, 100});
  client->RunQuery(sql);
  const uint64_t one = BytesOnDisk();

  Start(KeptResults{200, 2 * one + one / 2, 100});
  const std::string oldest = client->RunQuery(sql);
  // This one has written all it holds and then stays RUNNING until it is stopped.
  QueryTiming held;
  held.min_run_ms = 600000;
  service->SetTiming(held);
  const std::string running = client->StartQuery(sql);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (BytesOnDisk() < 2 * one && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(BytesOnDisk(), 2 * one);
  service->SetTiming(QueryTiming{});

  const std::string newest = client->RunQuery(sql);
  EXPECT_EQ(Results(oldest).ErrorType(), "InvalidRequestException");
  EXPECT_EQ(Results(newest).status, 200);
  client->Call("StopQueryExecution", "{\"QueryExecutionId\":" + Quoted(running) + "}");
}

TEST_F(KeptResultsTest, TheOldestFinishedQueriesAreForgottenBeyondTheirCount) {
  Start(KeptResults{200, uint64_t{1} << 30, 2});
  const std::string token = "\"ClientRequestToken\":\"token-of-the-first-query-0000000001\"";
  const std::string first = client->RunQuery("SELECT 1", token);
  client->RunQuery("SELECT 2");
  client->RunQuery("SELECT 3");
  const Reply forgotten =
      client->Call("GetQueryExecution", "{\"QueryExecutionId\":" + Quoted(first) + "}");
  EXPECT_EQ(forgotten.ErrorType(), "InvalidRequestException");
  EXPECT_NE(client->RunQuery("SELECT 1", token), first);  // its token names nothing any more
}

}  // namespace
}  // namespace quarlo_local::testing

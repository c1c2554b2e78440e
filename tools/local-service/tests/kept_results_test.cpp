#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "service_fixture.h"

namespace quarlo_local::testing {
namespace {

constexpr const char* kReuse =
    "\"ResultReuseConfiguration\":{\"ResultReuseByAgeConfiguration\":{\"Enabled\":true,"
    "\"MaxAgeInMinutes\":60}}";

class KeptResultsTest : public ServiceTest {
 protected:
  void SetUp() override {}

  // The holds are timed by a clock the tests move on, which also ticks at every reading, so
  // no two events share a time.
  void Start(std::size_t results, uint64_t bytes, std::size_t queries) {
    LocalServiceOptions options;
    options.kept.results = results;
    options.kept.bytes = bytes;
    options.kept.queries = queries;
    options.kept.clock = [this] {
      return epoch_ + std::chrono::seconds(seconds_passed_.load()) +
             std::chrono::microseconds(ticks_++);
    };
    options.kept.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_.push_back(line);
    };
    {
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_.clear();
    }
    StartService(std::move(options));
  }
  // The lines the service logged about the results it dropped.
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
  }
  void Wait(std::chrono::seconds time) { seconds_passed_ += time.count(); }

  std::string Key(const std::string& id) { return "/" + Location(id).substr(8); }
  // A read of the whole result file, which reaches the result's end.
  int ReadAll(const std::string& id) { return client->Object("GET", Key(id)).status; }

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

  // A dropped result answers every way it is read with a message naming the setting that bounds
  // the room.
  void ExpectDropped(const std::string& id) {
    const std::string key = Key(id);
    for (const Reply& reply : {Results(id), client->Stream("QueryExecutionId=" + id),
                               client->Object("GET", key)}) {
      EXPECT_EQ(reply.status / 100, 4);
      EXPECT_NE(reply.body.find("have expired"), std::string::npos) << reply.body.substr(0, 300);
      EXPECT_NE(reply.body.find("--kept-results-mib"), std::string::npos) << reply.body.substr(0, 300);
    }
  }

 private:
  const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
  std::atomic<int64_t> seconds_passed_{0};
  std::atomic<int64_t> ticks_{0};
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

// The ways a client reads a result: a first part, then the rest from where that ended.
struct WayOfReading {
  const char* way;
  std::function<int(const std::string& id)> first_part;  // the HTTP status of the first part
  std::function<Reply(const std::string& id)> the_rest;
};

TEST_F(KeptResultsTest, AReusedResultLivesWhileALaterQueryNamesIt) {
  Start(2, uint64_t{1} << 30, 100);
  // Each client reads its result to the end, so none is held and the oldest names go first.
  const std::string sql = "SELECT n, name FROM numbers WHERE n <= 3 ORDER BY n";
  const std::string first = client->RunQuery(sql);
  ASSERT_EQ(ReadAll(first), 200);
  const std::string other = client->RunQuery("SELECT 1");
  ASSERT_EQ(ReadAll(other), 200);
  const std::string later = client->RunQuery(sql, kReuse);
  const std::string location = Location(later);
  ASSERT_EQ(location, Location(first));  // the later query answers with the first one's result
  ASSERT_EQ(ReadAll(later), 200);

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
  Start(200, uint64_t{1} << 30, 100);
  client->RunQuery(sql);
  const uint64_t one = BytesOnDisk();
  EXPECT_EQ(service->Executions().KeptBytes(), one);
  client->RunQuery(sql);
  EXPECT_EQ(service->Executions().KeptBytes(), 2 * one);

  Start(200, 2 * one + one / 2, 100);
  const std::string ids[] = {client->RunQuery(sql), client->RunQuery(sql), client->RunQuery(sql)};
  ExpectDropped(ids[0]);
  for (const std::string& kept : {ids[1], ids[2]}) {
    EXPECT_EQ(Results(kept).status, 200);
    EXPECT_EQ(HeadStatus(Location(kept)), 200);
  }
  EXPECT_EQ(service->Executions().KeptCount(), 2u);
  EXPECT_EQ(BytesOnDisk(), 2 * one);

  // The bound holds for a single result too: one larger than all the room fails its query.
  Start(200, one - 1, 100);
  const std::string larger = client->StartQuery(sql);
  const Reply execution = client->WaitForQuery(larger);
  const JsonView status = Status(execution);
  EXPECT_EQ(status.GetString("State").value_or(""), "FAILED");
  EXPECT_NE(status.GetString("StateChangeReason").value_or("").find("--kept-results-mib"),
            std::string::npos)
      << status.GetString("StateChangeReason").value_or("");
  EXPECT_EQ(BytesOnDisk(), 0u) << "the refused result left its files";
}

// A result a client has begun to read is held, whichever way it reads: a new result makes room
// by dropping one that is not held, however much newer that one is.
TEST_F(KeptResultsTest, AResultBeingReadStaysWhileOneNotHeldGoes) {
  const std::string sql = "SELECT n, square, root, name FROM numbers ORDER BY n";
  Start(200, uint64_t{1} << 30, 100);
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
         return client->Object("GET", Key(id), "bytes=0-9").status;
       },
       [&](const std::string& id) {
         return client->Object("GET", Key(id), "bytes=10-").status;
       }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    Start(200, 2 * one + one / 2, 100);
    const std::string read = client->RunQuery(sql);
    ASSERT_EQ(w.first_part(read) / 100, 2);
    const std::string done = client->RunQuery(sql);
    ASSERT_EQ(ReadAll(done), 200);

    const std::string next = client->RunQuery(sql);
    ExpectDropped(done);
    EXPECT_EQ(w.the_rest(read) / 100, 2);
    EXPECT_EQ(Results(next).status, 200);
    EXPECT_EQ(BytesOnDisk(), 2 * one);
  }
}

// Which of three results of one size goes when the third needs room beside the first two, after
// what their clients did. A result is held from its end until its first read, and after a read
// that does not reach its end for five minutes; when held results alone fill the room, the one
// read least recently goes.
TEST_F(KeptResultsTest, HeldResultsGoLastTheLeastRecentlyReadFirst) {
  const std::string sql = "SELECT n, square, root, name FROM numbers ORDER BY n";
  Start(200, uint64_t{1} << 30, 100);
  client->RunQuery(sql);
  const uint64_t one = BytesOnDisk();
  enum class Step { kRun, kReadPart, kReadAll, kWait4Minutes, kWait6Minutes };
  struct Action {
    Step step;
    int query = 0;  // in the order they were run
  };
  const struct {
    const char* name;
    std::vector<Action> actions;
    std::set<int> dropped;
  } cases[] = {
      {"a finished result not read yet is held",
       {{Step::kRun, 0}, {Step::kRun, 1}, {Step::kReadAll, 1}, {Step::kRun, 2}},
       {1}},
      {"held results alone: the least recently read goes",
       {{Step::kRun, 0}, {Step::kRun, 1}, {Step::kReadPart, 1}, {Step::kReadPart, 0},
        {Step::kRun, 2}},
       {1}},
      {"held results alone: an unread one counts from its end",
       {{Step::kRun, 0}, {Step::kReadPart, 0}, {Step::kRun, 1}, {Step::kRun, 2}},
       {0}},
      {"a read part way holds for some minutes",
       {{Step::kRun, 0}, {Step::kRun, 1}, {Step::kReadPart, 0}, {Step::kWait4Minutes},
        {Step::kRun, 2}},
       {1}},
      {"the hold ends a few minutes after the last read",
       {{Step::kRun, 0}, {Step::kRun, 1}, {Step::kReadPart, 0}, {Step::kWait6Minutes},
        {Step::kRun, 2}},
       {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(200, 2 * one + one / 2, 100);
    std::vector<std::string> ids;
    for (const Action& action : c.actions) {
      Wait(std::chrono::seconds(1));  // every action at a time of its own
      switch (action.step) {
        case Step::kRun: ids.push_back(client->RunQuery(sql)); break;
        case Step::kReadPart: ASSERT_EQ(Results(ids[action.query], "\"MaxResults\":2").status, 200); break;
        case Step::kReadAll: ASSERT_EQ(ReadAll(ids[action.query]), 200); break;
        case Step::kWait4Minutes: Wait(std::chrono::minutes(4)); break;
        case Step::kWait6Minutes: Wait(std::chrono::minutes(6)); break;
      }
    }
    for (int query = 0; query < static_cast<int>(ids.size()); ++query) {
      SCOPED_TRACE("query " + std::to_string(query));
      if (c.dropped.count(query) > 0) {
        ExpectDropped(ids[query]);
      } else {
        EXPECT_EQ(HeadStatus(Location(ids[query])), 200);
      }
    }
  }
}

// The result of a query still running counts in the bound with the bytes it has written: the
// kept ones make room for it before it ends, so the results on disk never pass the bound.
TEST_F(KeptResultsTest, AResultBeingWrittenCountsInTheBound) {
  const std::string sql = "SELECT n, square, root, name FROM numbers ORDER BY n";
  Start(200, uint64_t{1} << 30, 100);
  client->RunQuery(sql);
  const uint64_t one = BytesOnDisk();

  Start(200, one + one / 2, 100);
  const std::string oldest = client->RunQuery(sql);
  const std::string location = Location(oldest);
  // This one writes all it holds and then stays RUNNING until it is stopped.
  QueryTiming held;
  held.min_run_ms = 600000;
  service->SetTiming(held);
  const std::string running = client->StartQuery(sql);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (HeadStatus(location) == 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  service->SetTiming(QueryTiming{});
  ExpectDropped(oldest);
  EXPECT_LE(BytesOnDisk(), one + one / 2);
  const Reply still =
      client->Call("GetQueryExecution", "{\"QueryExecutionId\":" + Quoted(running) + "}");
  EXPECT_EQ(Status(still).GetString("State").value_or(""), "RUNNING");
  client->Call("StopQueryExecution", "{\"QueryExecutionId\":" + Quoted(running) + "}");
}

TEST_F(KeptResultsTest, TheOldestFinishedQueriesAreForgottenBeyondTheirCount) {
  Start(200, uint64_t{1} << 30, 2);
  const std::string token = "\"ClientRequestToken\":\"token-of-the-first-query-0000000001\"";
  const std::string first = client->RunQuery("SELECT 1", token);
  client->RunQuery("SELECT 2");
  client->RunQuery("SELECT 3");
  const Reply forgotten =
      client->Call("GetQueryExecution", "{\"QueryExecutionId\":" + Quoted(first) + "}");
  EXPECT_EQ(forgotten.ErrorType(), "InvalidRequestException");
  EXPECT_NE(client->RunQuery("SELECT 1", token), first);  // its token names nothing any more
}

// A result larger than all the room fails its query alone: whatever the kept results and their
// readers, none goes for it, and its message says how far it got; "fewer queries at once" only
// when results other queries are writing stand in its way.
TEST_F(KeptResultsTest, AResultThatCannotFitFailsAloneAndDropsNothing) {
  const std::string sql = "SELECT n, square, root, name FROM numbers ORDER BY n";
  const std::string large = "SELECT * FROM bench_rows ORDER BY id";
  Start(200, uint64_t{1} << 30, 100);
  service->GenerateBenchTable(2000);
  client->RunQuery(sql);
  const uint64_t one = BytesOnDisk();
  client->RunQuery(large);
  const uint64_t large_bytes = BytesOnDisk() - one;
  ASSERT_GT(large_bytes, 4 * one) << "the fixture needs a result much larger than the others";

  const struct {
    const char* name;
    uint64_t bound;
    bool beside_a_running_query;  // one that wrote `one` bytes and keeps running
    const char* says;
    const char* never_says;
  } cases[] = {
      {"alone larger than the room", large_bytes - 1, false, "alone is larger", "fewer queries"},
      {"fits alone, not beside a result being written", large_bytes + one / 2, true,
       "fewer queries at once", "alone is larger"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(200, c.bound, 100);
    service->GenerateBenchTable(2000);
    // Kept: one read part way (its reader goes on below), one read to the end, one not read.
    const std::string part = client->RunQuery(sql);
    const Reply first_page = Results(part, "\"MaxResults\":2");
    ASSERT_EQ(first_page.status, 200);
    const std::string whole = client->RunQuery(sql);
    ASSERT_EQ(ReadAll(whole), 200);
    const std::string unread = client->RunQuery(sql);
    ASSERT_EQ(BytesOnDisk(), 3 * one);

    std::string running;
    if (c.beside_a_running_query) {
      QueryTiming held;
      held.min_run_ms = 600000;
      service->SetTiming(held);
      running = client->StartQuery(sql);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (service->Executions().BytesBeingWritten() != one &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      ASSERT_EQ(service->Executions().BytesBeingWritten(), one);
      service->SetTiming(QueryTiming{});
    }
    const Reply execution = client->WaitForQuery(client->StartQuery(large));
    EXPECT_EQ(Status(execution).GetString("State").value_or(""), "FAILED");
    const std::string reason = Status(execution).GetString("StateChangeReason").value_or("");
    EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
    EXPECT_EQ(reason.find(c.never_says), std::string::npos) << reason;
    EXPECT_NE(reason.find("--kept-results-mib"), std::string::npos) << reason;
    if (!c.beside_a_running_query) {
      // How far it got: a number of rows, and bytes beyond the room.
      const std::size_t at = reason.find(" rows, ");
      EXPECT_NE(at, std::string::npos) << reason;
      if (at != std::string::npos) {
        const std::size_t rows_at = reason.rfind(' ', at - 1) + 1;
        EXPECT_GT(std::stoull(reason.substr(rows_at, at - rows_at)), 0u) << reason;
        EXPECT_GT(std::stoull(reason.substr(at + 7)), c.bound) << reason;
      }
    }

    EXPECT_TRUE(Log().empty()) << Log().front();
    for (const std::string& kept : {part, whole, unread}) {
      EXPECT_EQ(HeadStatus(Location(kept)), 200);
    }
    const Reply rest = Results(
        part, "\"NextToken\":" + Quoted(first_page.Json().GetString("NextToken").value_or("")));
    EXPECT_EQ(rest.status, 200) << rest.body.substr(0, 300);
    if (!running.empty()) {
      client->Call("StopQueryExecution", "{\"QueryExecutionId\":" + Quoted(running) + "}");
      client->WaitForQuery(running);
    }
    EXPECT_EQ(BytesOnDisk(), 3 * one) << "kept results went, or the refused one left files";
  }
}

// Two clients read one result (the second answered with the first one's, reused): the one
// that reads it to the end ends only its own hold. When room is needed, the result the other
// still reads stays, and the result used least recently goes (one not read, counted from its
// end), which the service logs.
TEST_F(KeptResultsTest, AResultStaysWhileAnyOfItsReadersHoldsIt) {
  const std::string sql = "SELECT n, square, root, name FROM numbers ORDER BY n";
  Start(200, uint64_t{1} << 30, 100);
  client->RunQuery(sql);
  const uint64_t one = BytesOnDisk();
  const std::string whole_file = client->Object("GET", Key(client->RunQuery(sql))).body;
  const WayOfReading ways[] = {
      {"result pages",
       [&](const std::string& id) { return Results(id, "\"MaxResults\":2").status; },
       [&](const std::string& id) {
         const Reply first = Results(id, "\"MaxResults\":2");
         return Results(
             id, "\"NextToken\":" + Quoted(first.Json().GetString("NextToken").value_or("")));
       }},
      {"streamed pages",
       [&](const std::string& id) {
         return client->Stream("QueryExecutionId=" + id + "&MaxResults=2").status;
       },
       [&](const std::string& id) {
         std::string body = client->Stream("QueryExecutionId=" + id + "&MaxResults=2").body;
         while (!body.empty() && body.back() == '\n') body.pop_back();
         const std::string token = body.substr(body.rfind('\n') + 1);
         return client->Stream("QueryExecutionId=" + id + "&MaxResults=100000&NextToken=" + token);
       }},
      {"ranges of the result file",
       [&](const std::string& id) { return client->Object("GET", Key(id), "bytes=0-9").status; },
       [&](const std::string& id) { return client->Object("GET", Key(id), "bytes=10-"); }},
  };
  for (const WayOfReading& w : ways) {
    SCOPED_TRACE(w.way);
    Start(200, 2 * one + one / 2, 100);
    const std::string first = client->RunQuery(sql);
    const std::string reused = client->RunQuery(sql, kReuse);
    ASSERT_EQ(Location(reused), Location(first));
    Wait(std::chrono::seconds(1));
    const std::string unread = client->RunQuery(sql);
    Wait(std::chrono::seconds(1));
    ASSERT_EQ(w.first_part(reused) / 100, 2);  // the second client reads a part
    Wait(std::chrono::seconds(1));
    ASSERT_EQ(w.first_part(first) / 100, 2);  // the first reads it all
    const Reply first_rest = w.the_rest(first);
    ASSERT_EQ(first_rest.status / 100, 2);
    Wait(std::chrono::seconds(1));

    const std::string next = client->RunQuery(sql);
    ExpectDropped(unread);
    const Reply rest = w.the_rest(reused);
    EXPECT_EQ(rest.status / 100, 2) << rest.body.substr(0, 300);
    EXPECT_EQ(rest.body, first_rest.body);
    if (std::string(w.way) == "ranges of the result file") {
      EXPECT_EQ(whole_file.substr(10), rest.body);
    }
    EXPECT_EQ(Results(next).status, 200);
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(unread), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("held"), std::string::npos) << log[0];
  }
}

}  // namespace
}  // namespace quarlo_local::testing

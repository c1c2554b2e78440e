/*
 * Drives request building, status polling, failure reporting and cancelling of a query against a
 * service held in memory. RunQuery sends the start request to ScriptedServiceCalls, then asks for
 * the status until a final state, an error, the poll limit or a cancel ends the run. The outcome
 * comes back through the QueryContext or as an SqlException. Except in the test with a second
 * thread, waiting goes through SteppingClock, so the gaps between status requests are exact
 * numbers and no real time passes.
 */
#include "driver/service/query_submission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/connection_settings.h"
#include "driver/query/query_context.h"
#include "driver/query/scripted_service_calls.h"
#include "driver/sql_exception.h"
#include "platform/clock.h"
#include "sdk/core/utils/json/json_value.h"

namespace {

using State = Zyl::Quarlo::Model::QueryExecutionState;
using Setting = std::pair<const char*, const char*>;

// The pairs are applied in order after SetDefaults, so a test names just the settings that differ
// from the defaults.
ConnectionSettings Settings(std::initializer_list<Setting> values) {
  ConnectionSettings settings;
  settings.SetDefaults();
  for (const auto& [key, value] : values) settings.Set(key, value);
  return settings;
}

// The request's body, compact, with its random token replaced by "T".
std::string Body(const Zyl::Quarlo::Model::StartQueryExecutionRequest& request) {
  // The token differs from run to run, so its length is checked here, before the value is
  // overwritten.
  EXPECT_EQ(request.GetClientRequestToken().size(), 36u);
  Zyl::Utils::Json::JsonValue body(request.SerializePayload());
  // Overwriting the key must leave it in its place after QueryString, because the tests compare
  // the body as one text, where key order counts.
  body.WithString("ClientRequestToken", "T");
  return body.View().WriteCompact();
}

TEST(QuerySubmission, RequestBodyFollowsTheSettings) {
  const std::string head = R"({"QueryString":"SELECT 1","ClientRequestToken":"T",)";
  // Each row pairs settings with the text expected after `head`. The option "sse_brelk" is sent in
  // upper case and without the key "k1", while SSE_KMS without a key sends an empty KmsKey. The
  // unknown option "AES" drops the whole EncryptionConfiguration. A maximum reuse age of 0 is sent
  // as 0, not left out.
  const struct {
    std::vector<Setting> settings;
    // Copied to useContext. In the row that sets it, the settings name "lake" and "sales", yet the
    // request carries two empty names: the context's own values replace the settings, even when
    // they are empty.
    bool explicitContext;
    std::vector<std::string> parameters;
    std::string rest;
  } cases[] = {
      // The default catalog is left out; the database, result configuration and work group are
      // always sent.
      {{},
       false,
       {},
       R"("QueryExecutionContext":{"Database":"default"},"ResultConfiguration":{},"WorkGroup":"primary"})"},
      {{{"Catalog", "zyldatacatalog"}, {"Schema", ""}, {"Workgroup", ""}},
       false,
       {},
       R"("QueryExecutionContext":{"Database":""},"ResultConfiguration":{},"WorkGroup":""})"},
      {{{"Catalog", ""}},
       false,
       {},
       R"("QueryExecutionContext":{"Database":"default","Catalog":""},"ResultConfiguration":{},"WorkGroup":"primary"})"},
      {{{"Catalog", "lake"}, {"Schema", "sales"}},
       true,
       {},
       R"("QueryExecutionContext":{"Database":"","Catalog":""},"ResultConfiguration":{},"WorkGroup":"primary"})"},
      {{{"BrelkOutputLocation", "brelk://out/"},
        {"BrelkOutputEncOption", "sse_brelk"},
        {"BrelkOutputEncKMSKey", "k1"}},
       false,
       {},
       R"("QueryExecutionContext":{"Database":"default"},"ResultConfiguration":{"OutputLocation":"brelk://out/","EncryptionConfiguration":{"EncryptionOption":"SSE_BRELK"}},"WorkGroup":"primary"})"},
      {{{"BrelkOutputEncOption", "SSE_KMS"}},
       false,
       {},
       R"("QueryExecutionContext":{"Database":"default"},"ResultConfiguration":{"EncryptionConfiguration":{"EncryptionOption":"SSE_KMS","KmsKey":""}},"WorkGroup":"primary"})"},
      {{{"BrelkOutputEncOption", "CSE_KMS"}, {"BrelkOutputEncKMSKey", "k2"}},
       false,
       {},
       R"("QueryExecutionContext":{"Database":"default"},"ResultConfiguration":{"EncryptionConfiguration":{"EncryptionOption":"CSE_KMS","KmsKey":"k2"}},"WorkGroup":"primary"})"},
      {{{"BrelkOutputEncOption", "AES"}},
       false,
       {},
       R"("QueryExecutionContext":{"Database":"default"},"ResultConfiguration":{},"WorkGroup":"primary"})"},
      {{{"EnableResultReuse", "TRUE"}},
       false,
       {"'a'", "1"},
       R"("QueryExecutionContext":{"Database":"default"},"ResultConfiguration":{},"WorkGroup":"primary","ExecutionParameters":["'a'","1"]})"},
      {{{"EnableResultReuse", "1"}, {"ReusedResultMaxAgeInMinutes", "0"}},
       false,
       {},
       R"("QueryExecutionContext":{"Database":"default"},"ResultConfiguration":{},"WorkGroup":"primary","ResultReuseConfiguration":{"ResultReuseByAgeConfiguration":{"Enabled":true,"MaxAgeInMinutes":0}}})"},
  };
  for (const auto& c : cases) {
    ConnectionSettings settings = Settings({});
    // The row holds a vector, which cannot be passed as the initializer_list that Settings takes,
    // so the pairs are set one by one on top of the defaults.
    for (const auto& [key, value] : c.settings) settings.Set(key, value);
    QueryContext context;
    context.query = "SELECT 1";
    context.executionParameters = c.parameters;
    context.useContext = c.explicitContext;
    EXPECT_EQ(Body(BuildStartQueryExecutionRequest(settings, context)), head + c.rest) << c.rest;
  }
}

// Runs a query whose status requests answer `states`; the gaps between the status requests.
struct PollRun {
  // In milliseconds, one fewer than the status requests, so a single request leaves this empty.
  std::vector<int64_t> gaps;
  // Stays empty when RunQuery returns without throwing.
  std::string sqlstate;
  std::string message;
};
// Catches the SqlException and hands back its parts, so that a test can check the gaps of a run
// that failed as well as those of one that succeeded.
PollRun Poll(std::initializer_list<Setting> settings, std::vector<State> states) {
  ScriptedServiceCalls calls;
  SteppingClock clock;
  // Without the clock the script records time 0 for each status request, and the gaps would all be
  // 0.
  calls.clock = &clock;
  // The script starts out with one SUCCEEDED answer, which would end the run at the first request
  // if it stayed.
  calls.statuses.clear();
  // The last state is repeated once the script runs down to it, so a list ending in RUNNING
  // describes a query that never finishes.
  for (State state : states) calls.statuses.push_back(Status(state));
  QueryContext context;
  PollRun run;
  try {
    RunQuery(calls, Settings(settings), context, clock);
  } catch (const SqlException& e) {
    run.sqlstate = e.GetSqlState();
    run.message = e.what();
  }
  for (size_t i = 1; i < calls.statusTimes.size(); ++i) {
    run.gaps.push_back(calls.statusTimes[i] - calls.statusTimes[i - 1]);
  }
  // front() needs at least one recorded status request, so this helper does not suit runs that
  // fail or are cancelled before the first one.
  EXPECT_EQ(calls.statusTimes.front(), 0) << "the first status request goes out at once";
  return run;
}

TEST(QuerySubmission, PollIntervalGrowsWithinItsBounds) {
  // QUEUED is waited on just like RUNNING. Five unfinished answers and a final one make six
  // requests, hence five gaps.
  const std::vector<State> fiveRunning = {State::QUEUED,  State::RUNNING, State::RUNNING,
                                          State::RUNNING, State::RUNNING, State::SUCCEEDED};
  // The first wait is the minimum, and each later one is the previous wait times the multiplier,
  // held between 0 and the maximum. With a maximum of 300 the waits are 100, 200, then 400 cut to
  // 300. A minimum of 5000 above a maximum of 1000 gives 1000 throughout. A multiplier of -3 turns
  // 100 into -300, which is raised to 0, and 0 then stays 0.
  const struct {
    std::initializer_list<Setting> settings;
    std::vector<int64_t> gaps;
  } cases[] = {
      {{}, {100, 200, 400, 800, 1600}},
      {{{"MinQueryExecutionPollingInterval", "5000"}, {"MaxQueryExecutionPollingInterval", "1000"}},
       {1000, 1000, 1000, 1000, 1000}},
      {{{"MaxQueryExecutionPollingInterval", "300"}}, {100, 200, 300, 300, 300}},
      {{{"QueryExecutionPollingIntervalMultiplier", "1"}}, {100, 100, 100, 100, 100}},
      {{{"QueryExecutionPollingIntervalMultiplier", "0"}}, {100, 0, 0, 0, 0}},
      {{{"QueryExecutionPollingIntervalMultiplier", "-3"}}, {100, 0, 0, 0, 0}},
      {{{"MinQueryExecutionPollingInterval", "-50"}}, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const PollRun run = Poll(c.settings, fiveRunning);
    EXPECT_EQ(run.sqlstate, "") << run.message;
    EXPECT_EQ(run.gaps, c.gaps);
  }
  EXPECT_EQ(Poll({}, {State::SUCCEEDED}).gaps, std::vector<int64_t>{});
  // Products beyond 32 bits neither wrap to a negative wait nor overflow.
  EXPECT_EQ(NextPollInterval(65536, 32768, 2147483647), 2147483647);
  // The product is about 4.6e18, which still fits a signed 64-bit integer, and is then cut to the
  // maximum in the third argument.
  EXPECT_EQ(NextPollInterval(2147483647, 2147483647, 2147483647), 2147483647);
  EXPECT_EQ(NextPollInterval(2147483647, -2147483648LL, 60000), 0);
  // The product 200 is cut to -5 and then raised to 0: the lower bound wins over a negative
  // maximum.
  EXPECT_EQ(NextPollInterval(100, 2, -5), 0);
}

// The single RUNNING answer repeats for ever, so only the limit can end these runs. It is tested
// after a sleep and before the next status request, which is why even a limit of 0 allows one
// request.
TEST(QuerySubmission, PollLimitGivesTimeoutExpired) {
  // One status request, one sleep, then the limit.
  PollRun run = Poll({{"MaxPollDuration", "0"}}, {State::RUNNING});
  EXPECT_EQ(run.sqlstate, "HYT00");
  EXPECT_EQ(run.message, "Timeout expired");
  EXPECT_EQ(run.gaps, std::vector<int64_t>{});
  // Polled at 0, 100, 300 and 700 ms; the sleep to 1500 passes the limit of 1000.
  run = Poll({{"MaxPollDuration", "1000"}}, {State::RUNNING});
  EXPECT_EQ(run.sqlstate, "HYT00");
  EXPECT_EQ(run.gaps, (std::vector<int64_t>{100, 200, 400}));
}

TEST(QuerySubmission, FailuresBecomeOneSqlState) {
  // Of these answers only error type 1006 maps to 42000. A FAILED state without error details and
  // a CANCELLED state both report type 0 with an empty message. An error of the status request
  // itself also carries the exception name.
  const struct {
    QueryServiceCalls::StatusOutcome answer;
    const char* sqlstate;
    const char* message;
  } cases[] = {
      {Status(State::FAILED, 1006, "line 1:8: Column 'x' cannot be resolved"), "42000",
       "[VeltroQuarlo][QuarloClientError]: ErrorType: 1006, ExceptionMessage: line 1:8: Column "
       "'x' cannot be resolved"},
      {Status(State::FAILED, 1100, "disk full"), "HY000",
       "[VeltroQuarlo][QuarloClientError]: ErrorType: 1100, ExceptionMessage: disk full"},
      {Status(State::FAILED), "HY000",
       "[VeltroQuarlo][QuarloClientError]: ErrorType: 0, ExceptionMessage: "},
      {Status(State::CANCELLED), "HY000",
       "[VeltroQuarlo][QuarloClientError]: ErrorType: 0, ExceptionMessage: "},
      // A status request that fails after the SDK's retries ends the poll at once.
      {ServiceError(15, "AccessDeniedException", "not allowed"), "HY000",
       "[VeltroQuarlo][QuarloClientError]: ExceptionName: AccessDeniedException, ErrorType: 15, "
       "ExceptionMessage: not allowed"},
  };
  for (const auto& c : cases) {
    ScriptedServiceCalls calls;
    SteppingClock clock;
    // RUNNING comes first, so the failure meets a poll that is already under way.
    calls.statuses = {Status(State::RUNNING), c.answer};
    QueryContext context;
    try {
      RunQuery(calls, Settings({}), context, clock);
      ADD_FAILURE() << c.message;
    } catch (const SqlException& e) {
      EXPECT_EQ(e.GetSqlState(), c.sqlstate);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Exactly two requests, both with the id the start returned: nothing is asked again after the
    // failure.
    EXPECT_EQ(calls.statusIds, (std::vector<std::string>{"q-1", "q-1"}));
    // A run that ends in one of these failures sends no stop request.
    EXPECT_TRUE(calls.stops.empty());
  }

  ScriptedServiceCalls calls;
  SteppingClock clock;
  calls.startFailure = ServiceError(130, "InvalidRequestException", "no such work group");
  QueryContext context;
  try {
    RunQuery(calls, Settings({}), context, clock);
    ADD_FAILURE();
  } catch (const SqlException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY000");
    EXPECT_STREQ(e.what(),
                 "[VeltroQuarlo][QuarloClientError]: ExceptionName: InvalidRequestException, "
                 "ErrorType: 130, ExceptionMessage: no such work group");
  }
  // A failed start yields no id to ask about, so polling must not begin.
  EXPECT_TRUE(calls.statusIds.empty());
}

TEST(QuerySubmission, FinishedQueryIsRecordedInTheContext) {
  QueryServiceCalls::StatusOutcome done = Status(State::SUCCEEDED);
  // A copy of the scripted execution is filled in and put back below. Starting from it keeps the
  // SUCCEEDED state that ends the poll.
  Zyl::Quarlo::Model::QueryExecution execution = done.GetResult().GetQueryExecution();
  Zyl::Quarlo::Model::EncryptionConfiguration encryption;
  encryption.SetEncryptionOption(Zyl::Quarlo::Model::EncryptionOption::CSE_KMS);
  encryption.SetKmsKey("key-1");
  Zyl::Quarlo::Model::ResultConfiguration results;
  results.SetOutputLocation("brelk://bucket/q.csv");
  results.SetEncryptionConfiguration(encryption);
  execution.SetResultConfiguration(results);
  execution.SetSubstatementType("SELECT");
  Zyl::Quarlo::Model::ResultReuseInformation reuse;
  reuse.SetReusedPreviousResult(true);
  Zyl::Quarlo::Model::QueryExecutionStatistics statistics;
  statistics.SetResultReuseInformation(reuse);
  execution.SetStatistics(statistics);
  done.GetResult().SetQueryExecution(execution);

  ScriptedServiceCalls calls;
  SteppingClock clock;
  calls.statuses = {done};
  QueryContext context;
  context.query = "SELECT 1";
  RunQuery(calls, Settings({}), context, clock);
  EXPECT_EQ(context.queryExecutionId, "q-1");
  EXPECT_EQ(context.outputLocation, "brelk://bucket/q.csv");
  // The context holds the option as text, not as the SDK's enum value.
  EXPECT_EQ(context.encryption.option, "CSE_KMS");
  EXPECT_EQ(context.encryption.kmsKey, "key-1");
  EXPECT_EQ(context.statementType, "SELECT");
  EXPECT_TRUE(context.resultReused);
  // ASSERT rather than EXPECT, since the next line indexes the first element.
  ASSERT_EQ(calls.starts.size(), 1u);
  EXPECT_EQ(calls.starts[0].GetQueryString(), "SELECT 1");
}

TEST(QuerySubmission, CancelStopsTheQueryOnTheService) {
  // With 0 the flag is already set when RunQuery begins, yet the query is still started, then
  // stopped under its id without a status request. With 1 or 3 the flag rises during that status
  // request, and no further one follows.
  for (const int cancelAtStatus : {0, 1, 3}) {
    ScriptedServiceCalls calls;
    SteppingClock clock;
    std::atomic<bool> cancel{false};
    int statusRequests = 0;
    calls.statuses = {Status(State::RUNNING)};
    // 0: the cancel came while the query was being started.
    if (cancelAtStatus == 0) cancel = true;
    calls.onStatus = [&] {
      if (++statusRequests == cancelAtStatus) cancel = true;
    };
    QueryContext context;
    // The context keeps just a pointer, so the flag has to outlive the run.
    context.cancelRequested = &cancel;
    try {
      RunQuery(calls, Settings({}), context, clock);
      ADD_FAILURE();
    } catch (const SqlException& e) {
      EXPECT_EQ(e.GetSqlState(), "HY008");
      EXPECT_STREQ(e.what(), "[VeltroQuarlo] Operation canceled");
    }
    // One stop for each cancelled run, with the id from the start.
    EXPECT_EQ(calls.stops, std::vector<std::string>{"q-1"});
    EXPECT_EQ(statusRequests, cancelAtStatus);
  }
}

TEST(QuerySubmission, CancelFromAnotherThreadEndsALongSleep) {
  ScriptedServiceCalls calls;
  calls.statuses = {Status(State::RUNNING)};
  std::atomic<bool> cancel{false};
  QueryContext context;
  context.cancelRequested = &cancel;
  // Both bounds are raised to ten minutes, because a larger minimum alone would be cut to the
  // maximum.
  const ConnectionSettings settings = Settings({{"MinQueryExecutionPollingInterval", "600000"},
                                                {"MaxQueryExecutionPollingInterval", "600000"}});
  std::thread canceller([&] {
    // Gives RunQuery time to reach its sleep. A cancel that came sooner would still end the run,
    // but would not show that a sleep can be interrupted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  // No clock is passed, so the wait is a real one; a SteppingClock would jump over it at once.
  EXPECT_THROW(RunQuery(calls, settings, context), SqlException);
  // EXPECT_THROW does not leave the test when it fails, so the join is still reached; destroying a
  // joinable thread would terminate the program.
  canceller.join();
  // A liveness bound, far below the ten-minute interval.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(calls.StopCount(), 1u);
}

TEST(QuerySubmission, EncryptionOptionTexts) {
  using Option = Zyl::Quarlo::Model::EncryptionOption;
  EXPECT_EQ(EncryptionOptToString(Option::SSE_KMS), "SSE_KMS");
  EXPECT_EQ(EncryptionOptToString(Option::CSE_KMS), "CSE_KMS");
  // A value outside the known options gives a text instead of an exception.
  EXPECT_EQ(EncryptionOptToString(static_cast<Option>(9)), "NOT_SET");
}

}  // namespace

// The query-service client against the loopback test server: what goes on the wire, what comes
// back, and what the client refuses before it sends anything.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/clients/quarlo/client/quarlo_client_fixture.h"
#include "sdk/clients/quarlo/model/get_query_results_page_request.h"
#include "sdk/clients/quarlo/model_test_support.h"
#include "sdk/clients/quarlo/quarlo_requests.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/utils/json/json_value.h"
#include "support/raw_http_test_server.h"

namespace quarlo::testing {
namespace {

using Zyl::Quarlo::QuarloClient;
using namespace Zyl::Quarlo::Model;

// Exercises the query client over real HTTP, with answers queued on the loopback server before the
// call that consumes them. The tests look at three sides of a call: the recorded request, the
// outcome handed to the caller, and the log lines or telemetry left behind. Those about refusal,
// unresolvable endpoints and shut-down also check that the server saw no request. CountLines
// supports the log checks by counting the captured lines that contain a text, where a line counts
// once however often it holds it.
size_t CountLines(const std::vector<std::string>& lines, const std::string& part) {
  size_t count = 0;
  for (const auto& line : lines) count += line.find(part) != std::string::npos ? 1 : 0;
  return count;
}

TEST_F(QuarloClientTest, StartQueryExecutionWithNothingSetIsOneSignedPost) {
  server.Enqueue(Answer(200, R"({"QueryExecutionId":"q-1"})", {{"X-Qorx-RequestId", "r-1"}}));
  QuarloClient client(Keys(), Config());
  // The request is left empty on purpose, so whatever appears in the body below was put there by
  // the request or the client.
  const StartQueryExecutionOutcome outcome = client.StartQueryExecution(StartQueryExecutionRequest());

  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  EXPECT_EQ(outcome.GetResult().GetQueryExecutionId(), "q-1");
  EXPECT_EQ(outcome.GetResult().GetRequestId(), "r-1");
  // Counts the repeats after the first attempt, so 0 means that the first answer was taken.
  EXPECT_EQ(outcome.GetRetryCount(), 0);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/");
  EXPECT_EQ(sent.Header("X-Qor-Target"), "VeltroQuarlo.StartQueryExecution");
  EXPECT_EQ(sent.Header("content-type"), "application/x-qor-json-1.1");
  EXPECT_EQ(sent.Header("x-qor-api-version"), "2017-05-18");
  EXPECT_NE(sent.Header("user-agent").find("api/Quarlo"), std::string::npos) << sent.Header("user-agent");
  // Signed for the service's name in the configured region.
  EXPECT_NE(sent.Header("authorization").find("Credential=AKIDQUARLOTEST/"), std::string::npos);
  // The credential scope ends in region, service and terminator; the region must be the one from
  // Config(), us-west-2.
  EXPECT_NE(sent.Header("authorization").find("/us-west-2/quarlo/zyl4_request"), std::string::npos)
      << sent.Header("authorization");

  Zyl::Utils::Json::JsonValue body(sent.body);
  ASSERT_TRUE(body.WasParseSuccessful()) << sent.body;
  const auto members = body.View().GetAllObjects();
  // The single member is the token checked next. A second member would mean that an unset field
  // had been written to the wire.
  ASSERT_EQ(members.size(), 1u) << sent.body;
  // The pattern wants an upper-case random UUID: the third group starts with the version digit 4,
  // and the fourth with 8, 9, A or B for the variant.
  const std::regex uuid4("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  EXPECT_TRUE(std::regex_match(body.View().GetString("ClientRequestToken"), uuid4)) << sent.body;
}

TEST_F(QuarloClientTest, PlainCredentialsSignLikeTheirProvider) {
  QuarloClient fromKeys(Zyl::Auth::ZYLCredentials("AKIDQUARLOTEST", "quarlo-test-secret"), Config());
  QuarloClient fromProvider(Keys(), Config());
  GetWorkGroupRequest request;
  request.SetWorkGroup("primary");
  // One answer for each client; they are consumed in the order of the calls, so requests[0]
  // belongs to the client made from plain keys.
  for (int i = 0; i < 2; ++i) server.Enqueue(Answer(200, R"({"WorkGroup":{"Name":"primary"}})"));
  ASSERT_TRUE(fromKeys.GetWorkGroup(request).IsSuccess());
  ASSERT_TRUE(fromProvider.GetWorkGroup(request).IsSuccess());
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The signature covers the time; the rest of the authorization is the same.
  const auto scope = [](const RecordedRequest& r) {
    const std::string value = r.Header("authorization");
    // Keeps everything in front of "Signature=", that is the algorithm, credential scope and
    // signed headers. If the marker were missing, find would give npos and the whole value would
    // be compared.
    return value.substr(0, value.find("Signature="));
  };
  EXPECT_EQ(scope(requests[0]), scope(requests[1]));
  // Pins the exact bytes of the serializer, including its line breaks and tabs, and not just
  // equivalent JSON.
  EXPECT_EQ(requests[0].body, "{\n\t\"WorkGroup\":\t\"primary\"\n}");
}

TEST_F(QuarloClientTest, ServiceErrorsReachTheCallerWithTheirNumbers) {
  // All cases answer with status 400, so the differences in number and retryability come from the
  // type name alone. A prefix up to "#" is dropped before the lookup. The last row guards against
  // matching by hash only: with a multiplier of 31, "Me" gives 77*31+101 = 2488 and "NF" gives
  // 78*31+70 = 2488, so the two names collide, yet the result must be 100 and not 131.
  const struct {
    std::string type;
    int32_t errorType;
    bool retryable;
    std::string exceptionName;
  } cases[] = {
      {"TooManyRequestsException", 133, true, "TooManyRequestsException"},
      {"MetadataException", 131, false, "MetadataException"},
      {"SlowDown", 19, true, "SlowDown"},
      {"x.y#InvalidRequestException", 130, false, "InvalidRequestException"},
      // The hash of "MetadataException" under another text.
      {"NFtadataException", 100, false, "NFtadataException"},
  };
  QuarloClient client(Keys(), Config());
  for (const auto& c : cases) {
    // The raw strings are split around the type: for SlowDown the body becomes
    // {"__type":"SlowDown","Message":"refused"}.
    server.Enqueue(Answer(400, R"({"__type":")" + c.type + R"(","Message":"refused"})",
                          {{"x-qorx-RequestId", "r-err"}}));
    const GetQueryExecutionOutcome outcome = client.GetQueryExecution(GetQueryExecutionRequest());
    ASSERT_FALSE(outcome.IsSuccess()) << c.type;
    const Zyl::Quarlo::QuarloError& error = outcome.GetError();
    EXPECT_EQ(static_cast<int32_t>(error.GetErrorType()), c.errorType) << c.type;
    EXPECT_EQ(error.ShouldRetry(), c.retryable) << c.type;
    EXPECT_EQ(error.GetExceptionName(), c.exceptionName) << c.type;
    EXPECT_EQ(error.GetRequestId(), "r-err") << c.type;
    EXPECT_EQ(static_cast<int32_t>(error.GetResponseCode()), 400) << c.type;
    // A failed call still holds a result, at its defaults.
    EXPECT_EQ(outcome.GetResult().GetRequestId(), "") << c.type;
    EXPECT_FALSE(outcome.GetResult().GetQueryExecution().QueryExecutionIdHasBeenSet()) << c.type;
  }
  // One request per case, also for the retryable types, because Config() allows no retries.
  EXPECT_EQ(server.RequestCount(), std::size(cases));
}

TEST_F(QuarloClientTest, ResultsWithoutBodyKeysHoldOnlyTheRequestId) {
  // The stop operation's answer carries a body key on purpose; the call must succeed and still
  // take its request id from the header.
  server.Enqueue(Answer(200, R"({"QueryExecutionId":"ignored"})", {{"x-qorx-requestid", "r-stop"}}));
  // The second answer has a key that the result does read, State, for contrast with the first. It
  // has no request id header, and none is checked.
  server.Enqueue(Answer(200, R"({"State":"IDLE","SessionId":"s-1"})"));
  QuarloClient client(Keys(), Config());
  const StopQueryExecutionOutcome stopped = client.StopQueryExecution(StopQueryExecutionRequest());
  ASSERT_TRUE(stopped.IsSuccess());
  EXPECT_EQ(stopped.GetResult().GetRequestId(), "r-stop");
  const StartSessionOutcome session = client.StartSession(StartSessionRequest());
  ASSERT_TRUE(session.IsSuccess());
  EXPECT_EQ(session.GetResult().GetState(), SessionState::IDLE);
  EXPECT_EQ(server.Requests()[1].Header("X-Qor-Target"), "VeltroQuarlo.StartSession");
}

// One operation per family of answers: each goes out under its own target and reads its answer
// and its request id.
TEST_F(QuarloClientTest, PeripheryOperationsReadTheirAnswersAndRequestIds) {
  QuarloClient client(Keys(), Config());
  struct Case {
    const char* operation;
    const char* body;
    // Deferred as a function because the loop has to queue the answer before the call goes out;
    // calling while the table is built would find the server without a script.
    std::function<std::pair<std::string, std::string>()> call;  // a field of the answer, the request id
    const char* field;
  };
  // Generic over the outcome type, so one helper serves all rows. It uses EXPECT since it returns
  // a value, which ASSERT does not permit. After a failed call it reads the default result, and a
  // lookup with at(0) then throws on an empty list instead of reading past it.
  const auto read = [](const auto& outcome, auto field) {
    EXPECT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    return std::make_pair(field(outcome.GetResult()), outcome.GetResult().GetRequestId());
  };
  // Each body nests its fields differently, in lists, in a sub-object, or in a stage inside a
  // stage, and the lambda joins two of them with "/". In the last row the outer StageId 1 and the
  // inner 2 give "1/2", which shows that the recursive member was read.
  const Case cases[] = {
      {"BatchGetNamedQuery", R"({"NamedQueries":[{"Name":"n"}],"UnprocessedNamedQueryIds":[{"NamedQueryId":"u"}]})",
       [&] {
         return read(client.BatchGetNamedQuery(BatchGetNamedQueryRequest()), [](const auto& r) {
           return r.GetNamedQueries().at(0).GetName() + "/" + r.GetUnprocessedNamedQueryIds().at(0).GetNamedQueryId();
         });
       },
       "n/u"},
      {"GetSession", R"({"SessionId":"s-1","Status":{"State":"BUSY"}})",
       [&] {
         return read(client.GetSession(GetSessionRequest()), [](const auto& r) {
           return r.GetSessionId() + "/" + SessionStateMapper::GetNameForSessionState(r.GetStatus().GetState());
         });
       },
       "s-1/BUSY"},
      {"GetCalculationExecution", R"({"CalculationExecutionId":"c-1","Statistics":{"Progress":"half"}})",
       [&] {
         return read(client.GetCalculationExecution(GetCalculationExecutionRequest()), [](const auto& r) {
           return r.GetCalculationExecutionId() + "/" + r.GetStatistics().GetProgress();
         });
       },
       "c-1/half"},
      {"GetNotebookMetadata", R"({"NotebookMetadata":{"NotebookId":"nb-1","Name":"book"}})",
       [&] {
         return read(client.GetNotebookMetadata(GetNotebookMetadataRequest()), [](const auto& r) {
           return r.GetNotebookMetadata().GetNotebookId() + "/" + r.GetNotebookMetadata().GetName();
         });
       },
       "nb-1/book"},
      {"GetCapacityReservation", R"({"CapacityReservation":{"Name":"cap","AllocatedDpus":8}})",
       [&] {
         return read(client.GetCapacityReservation(GetCapacityReservationRequest()), [](const auto& r) {
           return r.GetCapacityReservation().GetName() + "/" +
                  std::to_string(r.GetCapacityReservation().GetAllocatedDpus());
         });
       },
       "cap/8"},
      {"GetQueryRuntimeStatistics",
       R"({"QueryRuntimeStatistics":{"OutputStage":{"StageId":1,"SubStages":[{"StageId":2}]}}})",
       [&] {
         return read(client.GetQueryRuntimeStatistics(GetQueryRuntimeStatisticsRequest()), [](const auto& r) {
           const QueryStage& stage = r.GetQueryRuntimeStatistics().GetOutputStage();
           return std::to_string(stage.GetStageId()) + "/" + std::to_string(stage.GetSubStages().at(0).GetStageId());
         });
       },
       "1/2"},
  };
  for (const Case& c : cases) {
    // An id made from the operation's name differs from row to row, so one left over from an
    // earlier answer would be noticed.
    const std::string requestId = std::string("r-") + c.operation;
    server.Enqueue(Answer(200, c.body, {{"x-qorx-requestid", requestId}}));
    const auto [field, id] = c.call();
    EXPECT_EQ(field, c.field) << c.operation;
    EXPECT_EQ(id, requestId) << c.operation;
    // The call has just returned, so the last recorded request is its own.
    EXPECT_EQ(server.Requests().back().Header("X-Qor-Target"), std::string("VeltroQuarlo.") + c.operation);
  }
}

// The page operation is GetQueryResults on the wire and in every answer: the same page, or the
// same failure, whichever reader took the body.
TEST_F(QuarloClientTest, ResultsPagesReadAsGetQueryResultsReadsThem) {
  // Builds a page of 3000 rows by hand. Each row has one cell with text and one empty object, so
  // cells without a value are covered too, and the column names follow after the rows.
  std::string large = R"({"UpdateCount":0,"NextToken":"n","ResultSet":{"Rows":[)";
  for (int row = 0; row < 3000; ++row) {
    // The comma goes in front of each row but the first, which keeps the array valid JSON.
    large += (row > 0 ? "," : "") + std::string(R"({"Data":[{"VarCharValue":"row )") + std::to_string(row) +
             R"("},{}]})";
  }
  large += R"(],"ResultSetMetadata":{"ColumnInfo":[{"Name":"a","Type":"varchar"},{"Name":"b","Type":"integer"}]}}})";
  // Five answers: one in the plain spelling and large, then four that differ in key case, are cut
  // short, are empty or report an error.
  const ScriptedResponse answers[] = {
      Answer(200, large, {{"x-qorx-requestid", "r-1"}}),
      // Read through the model: another spelling, a cut body, no body, a service error.
      Answer(200, R"({"ResultSet":{"rows":[{"data":[{"varCharValue":"v"}]}]}})", {{"x-qorx-requestid", "r-2"}}),
      Answer(200, R"({"UpdateCount":0,"ResultSet":{"Rows":[{"Data":[)"),
      Answer(200, ""),
      Answer(400, R"({"__type":"InvalidRequestException","Message":"no such query"})"),
  };
  QuarloClient client(Keys(), Config());
  GetQueryResultsRequest request;
  request.SetQueryExecutionId("q-1");
  // The limit matters only as part of the request being compared; the scripted server sends its
  // 3000 rows regardless.
  request.SetMaxResults(1000);
  request.SetNextToken("t-0");
  for (const ScriptedResponse& answer : answers) {
    // Queued twice because both operations must see the same answer: the first copy goes to
    // GetQueryResults, the second to the page operation.
    server.Enqueue(answer);
    server.Enqueue(answer);
    const GetQueryResultsOutcome model = client.GetQueryResults(request);
    const GetQueryResultsPageOutcome page = client.GetQueryResultsPage(GetQueryResultsPageRequest(request));
    // Compares the two outcomes with each other, not with a fixed expectation, so the model reader
    // decides what a cut or empty body means and the page reader has to agree.
    ASSERT_EQ(page.IsSuccess(), model.IsSuccess()) << answer.body;
    if (model.IsSuccess()) {
      // The model's result is converted to a page first, so both sides are described in the same
      // form.
      EXPECT_EQ(DescribeResultsPage(page.GetResult()),
                DescribeResultsPage(GetQueryResultsPageResult(model.GetResult())));
      EXPECT_EQ(page.GetResult().GetRequestId(), model.GetResult().GetRequestId());
    } else {
      EXPECT_EQ(page.GetError().GetExceptionName(), model.GetError().GetExceptionName());
      EXPECT_EQ(page.GetError().GetMessage(), model.GetError().GetMessage());
      EXPECT_EQ(page.GetError().GetErrorType(), model.GetError().GetErrorType());
      EXPECT_EQ(page.GetError().GetResponseCode(), model.GetError().GetResponseCode());
    }
  }
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2 * std::size(answers));
  // The calls alternate, so even positions hold the model's request and the odd one after it holds
  // the page's; 5 answers make 10 requests.
  for (size_t i = 0; i < requests.size(); i += 2) {
    EXPECT_EQ(requests[i + 1].target, requests[i].target);
    EXPECT_EQ(requests[i + 1].body, requests[i].body);
    EXPECT_EQ(requests[i + 1].Header("X-Qor-Target"), "VeltroQuarlo.GetQueryResults");
  }
}

TEST_F(QuarloClientTest, UnresolvableEndpointsSendNothing) {
  const struct {
    const char* region;
    bool fips;
    bool useOverride;
    const char* message;
  } cases[] = {
      {"", false, false, "Invalid Configuration: Missing Region"},
      {"us-west-2", true, true, "Invalid Configuration: FIPS and custom endpoint are not supported"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so the counts of 1 below refer to this case's lines alone.
    Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Error);
    auto config = Config();
    config.region = c.region;
    config.useFIPS = c.fips;
    // The first case has neither region nor override. The second keeps the override, which
    // conflicts with FIPS.
    if (!c.useOverride) config.endpointOverride.clear();
    QuarloClient client(Keys(), config);
    const ListDatabasesOutcome outcome = client.ListDatabases(ListDatabasesRequest());
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(static_cast<int32_t>(outcome.GetError().GetErrorType()), 103);
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "CoreErrors::ENDPOINT_RESOLUTION_FAILURE");
    EXPECT_EQ(outcome.GetError().GetMessage(), c.message);
    EXPECT_FALSE(outcome.GetError().ShouldRetry());
    // Exactly one error line has to name the operation and exactly one has to carry the message,
    // so the failure is not logged twice.
    EXPECT_EQ(CountLines(log.Lines(), std::string("ListDatabases")), 1u) << c.message;
    EXPECT_EQ(CountLines(log.Lines(), c.message), 1u) << c.message;
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(QuarloClientTest, EveryOperationIsRefusedAfterShutdown) {
  QuarloClient client(Keys(), Config());
  QuarloClient::ShutdownSdkClient(&client, -1);
  QuarloClient::ShutdownSdkClient(&client, 0);  // a second shut-down does nothing
  EXPECT_FALSE(client.IsInitialized());
  // Installed after the two shut-downs, so what they log does not enter the counts.
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Error);
  size_t operations = 0;
// Expanded once per operation. It pastes the name into OperationRequest, makes the call on the
// local client and checks error, message and log line. The refusal is counted before and after,
// not compared with 1, because GetQueryResults and GetQueryResultsPage log under the same wire
// name and produce the same text twice.
#define EXPECT_REFUSED(Operation)                                                                  \
  {                                                                                                \
    ++operations;                                                                                  \
    /* Named as on the wire: the page operation logs as GetQueryResults. */                        \
    const std::string refusal = std::string("Unable to call ") +                                   \
                                Operation##Request().GetServiceRequestName() +                     \
                                ": client is not initialized (or already terminated)";             \
    const size_t refusalsBefore = CountLines(log.Lines(), refusal);                                \
    const auto outcome = client.Operation(Operation##Request());                                   \
    EXPECT_FALSE(outcome.IsSuccess()) << #Operation;                                               \
    EXPECT_EQ(outcome.GetError().GetErrorType(),                                                   \
              static_cast<Zyl::Quarlo::QuarloErrors>(Zyl::Client::CoreErrors::NOT_INITIALIZED))    \
        << #Operation;                                                                             \
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "NOT_INITIALIZED") << #Operation;             \
    EXPECT_EQ(outcome.GetError().GetMessage(), "Client is not initialized or already terminated"); \
    EXPECT_EQ(CountLines(log.Lines(), refusal), refusalsBefore + 1) << #Operation;                 \
  }
  ZYL_QUARLO_OPERATIONS(EXPECT_REFUSED)
#undef EXPECT_REFUSED
  EXPECT_EQ(operations, 69u);
  // A null client must be reported with one log line and not be dereferenced.
  QuarloClient::ShutdownSdkClient(nullptr, -1);
  EXPECT_EQ(CountLines(log.Lines(), "Unexpected nullptr: pClient"), 1u);
  // The refused calls must have left the running-call count at zero, or a later shut-down would
  // wait for calls that no longer exist.
  EXPECT_EQ(client.CallsInFlight(), 0);
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(QuarloClientTest, SdkShutdownEndsTheClientItOutlives) {
  auto client = std::make_unique<QuarloClient>(Keys(), Config());
  // Ends the SDK while the client is still alive, the reverse of the usual order, so the client
  // has to be terminated from the SDK's side.
  Zyl::ShutdownAPI(options_);
  EXPECT_FALSE(client->IsInitialized());
  EXPECT_FALSE(client->GetWorkGroup(GetWorkGroupRequest()).IsSuccess());
  client.reset();  // no wait; the registry is gone
  EXPECT_EQ(server.RequestCount(), 0u);
  // The fixture's destructor calls ShutdownAPI again, so the SDK has to be started once more to
  // keep the two balanced.
  Zyl::InitAPI(options_);
}

// The shut-down waits for a running call even past its time-out, so nothing the call uses is
// released under it.
TEST_F(QuarloClientTest, ShutdownWaitsForARunningCall) {
  RawHttpTestServer slow;
  // The server accepts the request and then sends nothing, which keeps the call running until its
  // own time limit ends it.
  slow.Enqueue(RawAction::StallAfter(""));
  auto config = Config();
  config.endpointOverride = slow.Url("");
  config.totalRequestTimeoutMs = 1000;  // the stall ends the call after a second
  QuarloClient client(Keys(), config);
  // Installed before any thread logs: the log holder is not swapped under running threads.
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Warn);
  GetQueryResultsOutcome outcome;
  // The thread writes outcome, so the test reads it only after join().
  std::thread call([&] { outcome = client.GetQueryResults(GetQueryResultsRequest()); });
  while (slow.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The server has seen the request by now, so the call is certainly inside the client and must be
  // counted.
  ASSERT_EQ(client.CallsInFlight(), 1);

  // 20 ms is far below the second the call may take, so the time-out passes while the call still
  // runs. The shut-down logs one warning and returns only once the count is 0, which is why the
  // next line can check it before join().
  QuarloClient::ShutdownSdkClient(&client, 20);
  EXPECT_EQ(client.CallsInFlight(), 0);
  EXPECT_EQ(CountLines(log.Lines(), "waiting for them to return"), 1u);
  call.join();
  EXPECT_FALSE(outcome.IsSuccess());
  // The timed-out call was not sent again, as Config() sets no retries.
  EXPECT_EQ(slow.Requests().size(), 1u);
}

TEST_F(QuarloClientTest, TelemetryNamesTheSpanAndTimesBothSteps) {
  auto telemetry = std::make_shared<TelemetryLog>();
  auto config = Config();
  config.telemetryProvider = RecordingTelemetry(telemetry);
  QuarloClient client(Keys(), config);
  server.Enqueue(Answer(200, R"({"QueryExecutionId":"q-1"})"));
  ASSERT_TRUE(client.StartQueryExecution(StartQueryExecutionRequest()).IsSuccess());

  // The attributes that both histograms share; the span has these and rpc.system in addition, so
  // its expectation is built from a copy.
  const tracing::Attributes metric{{"rpc.method", "StartQueryExecution"}, {"rpc.service", "Quarlo"}};
  {
    // The lock is confined to this block: ValuesOf below takes the same mutex and would otherwise
    // lock it a second time.
    std::lock_guard<std::mutex> lock(telemetry->mutex);
    ASSERT_EQ(telemetry->spans.size(), 1u);
    EXPECT_EQ(telemetry->spans[0].name, "Quarlo.StartQueryExecution");
    tracing::Attributes span = metric;
    span["rpc.system"] = "zyl-api";
    EXPECT_EQ(telemetry->spans[0].attributes, span);
  }
  for (const char* histogram : {"kelvor.client.duration", "kelvor.client.resolve_endpoint_duration"}) {
    const auto values = telemetry->ValuesOf(histogram);
    ASSERT_EQ(values.size(), 1u) << histogram;
    EXPECT_EQ(values[0].unit, "Microseconds");
    EXPECT_EQ(values[0].description, "");
    EXPECT_EQ(values[0].attributes, metric) << histogram;
    // Zero is allowed, since a very short step can round down to no whole microsecond.
    EXPECT_GE(values[0].value, 0);
  }
  // The whole call takes at least as long as its resolution.
  EXPECT_GE(telemetry->ValuesOf("kelvor.client.duration")[0].value,
            telemetry->ValuesOf("kelvor.client.resolve_endpoint_duration")[0].value);
}

TEST_F(QuarloClientTest, AProviderWithoutAMeterStopsTheCall) {
  auto telemetry = std::make_shared<TelemetryLog>();
  auto config = Config();
  // With false the provider returns a null meter while the tracer still records, so the span check
  // below can show that nothing was opened.
  config.telemetryProvider = RecordingTelemetry(telemetry, false);
  QuarloClient client(Keys(), config);
  const auto outcome = client.ListTagsForResource(ListTagsForResourceRequest());
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(static_cast<int32_t>(outcome.GetError().GetErrorType()), 25);
  // The number is the same 25 as for a call after shut-down, but the name has the CoreErrors::
  // prefix here, so the two refusals can be told apart.
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "CoreErrors::NOT_INITIALIZED");
  EXPECT_EQ(outcome.GetError().GetMessage(), "Unexpected nullptr: meter");
  EXPECT_TRUE(telemetry->spans.empty());
  EXPECT_EQ(server.RequestCount(), 0u);
  // The early return must also give back the call's place in the count, or the shut-down would
  // wait for it.
  EXPECT_EQ(client.CallsInFlight(), 0);
}

}  // namespace
}  // namespace quarlo::testing

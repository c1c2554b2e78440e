// The data-lake permission client on the wire against the local test service started in this
// process: the unsigned role assumption and the credentials it yields, signed calls under
// "kalvora", host prefixes, unread bodies, service errors, the early refusals, telemetry and the
// client's life in the component registry; and calls from many threads on one client.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "local_service.h"
#include "sdk/clients/kalvora/kalvora_client.h"
#include "sdk/clients/kalvora/kalvora_requests.h"
#include "sdk/clients/quarlo/client/quarlo_client_fixture.h"
#include "sdk/clients/quarlo/quarlo_client.h"
#include "sdk/clients/quarlo/quarlo_requests.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/zyl_api.h"

namespace {

using namespace Zyl::Kalvora::Model;
using Zyl::Kalvora::KalvoraClient;

// Sends real HTTP requests from the client to a service running in the same process, then checks
// both the outcome the caller gets and the request the service logged. The fixture starts the SDK
// and the service, points each client's endpoint override at the service and owns both. A test
// either takes the service's own answer or adds a rule that scripts the answer for a named
// operation. Request counts and the log show how often a call was sent, or that it was not sent.
constexpr char kWireAssertion[] = "PHNhbWxwOlJlc3BvbnNlPg==assertion+for/kalvora";
// SetUp gives this pair to the service and Keys() signs with it. A client with another secret
// keeps the same key id, so it is the signature that fails and not the look-up of the key.
constexpr char kWireKeyId[] = "QLOCALKALVORA";
constexpr char kWireSecret[] = "local-kalvora-secret";

// Compares names without regard to case and over their full length, as the four-iterator
// std::equal also requires equal sizes. The first match wins. The marker returned otherwise keeps
// a missing header apart from an empty one.
std::string WireHeader(const quarlo_local::LoggedRequest& logged, const std::string& name) {
  for (const auto& [header, value] : logged.headers) {
    if (std::equal(header.begin(), header.end(), name.begin(), name.end(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return value;
    }
  }
  return "<absent>";
}

// Whether a line of the SDK log has the tag and holds the text.
bool TaggedLogLine(const std::vector<std::string>& lines, const std::string& tag, const std::string& text) {
  for (const std::string& line : lines) {
    // The space before the tag and the bracket after it make it match as a whole word, not as part
    // of a longer tag. Both finds must succeed on the same line.
    if (line.find(" " + tag + " [") != std::string::npos && line.find(text) != std::string::npos) return true;
  }
  return false;
}

class KalvoraOnTheWire : public ::testing::Test {
 protected:
  void SetUp() override {
    Zyl::InitAPI(options_);
    quarlo_local::LocalServiceOptions options;
    options.credentials = {kWireKeyId, kWireSecret, ""};
    options.region = "us-east-1";
    options.saml_assertions = {kWireAssertion};
    service = std::make_unique<quarlo_local::LocalService>(options);
    service->Start();
  }
  void TearDown() override {
    // The clients go while the SDK they were made under still runs, then the SDK, and the service
    // last. gtest calls this after a failed assertion too, so a test that returns early is still
    // cleaned up.
    clients_.clear();
    Zyl::ShutdownAPI(options_);
    service->Stop();
  }

  Zyl::Client::ClientConfiguration Config(const std::string& endpointOverride = "") const {
    Zyl::Client::ClientConfiguration config(true, "legacy", true);
    config.region = "us-east-1";
    // An empty argument means the service itself; tests of host names pass a URL of their own. The
    // service must have been started, since its address is asked for here.
    config.endpointOverride = endpointOverride.empty() ? service->BaseUrl() : endpointOverride;
    config.httpVersion = Zyl::Client::HttpVersion::HTTP_1_1;
    config.connectTimeoutMs = 2000;
    config.requestTimeoutMs = 10000;
    // A strategy that does retry, so that a call sent once shows the error was not retryable and
    // not that retries were off.
    config.retryStrategy = std::make_shared<Zyl::Client::DefaultRetryStrategy>(3, 1);
    return config;
  }
  // Static because it is the default argument of Client, where a non-static member could not be
  // called.
  static std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> Keys(const std::string& secret = kWireSecret) {
    return std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(Zyl::Auth::ZYLCredentials(kWireKeyId, secret));
  }
  KalvoraClient& Client(const Zyl::Client::ClientConfiguration& config,
                        std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> keys = Keys()) {
    // The vector holds pointers, so adding a client does not move the earlier ones and the
    // returned references stay valid until clients_ is cleared.
    clients_.push_back(std::make_unique<KalvoraClient>(std::move(keys), config));
    return *clients_.back();
  }
  static AssumeDecoratedRoleWithSAMLRequest RoleRequest(const std::string& assertion = kWireAssertion) {
    AssumeDecoratedRoleWithSAMLRequest request;
    request.SetSAMLAssertion(assertion);
    request.SetRoleNuv("nuv:qor:role/analyst");
    request.SetPrincipalNuv("nuv:qor:saml-provider/idp");
    request.SetDurationSeconds(900);
    return request;
  }
  // An answer the service gives the next call of `operation`.
  void Script(const std::string& operation, const std::string& body,
              const std::string& contentType = "application/json") {
    // The rule is matched by operation name and replaces the service's own answer with this body
    // and status 200. Tests of service errors fill in a rule themselves, with an error name in
    // place of a body.
    quarlo_local::FaultRule rule;
    rule.operation = operation;
    rule.kind = quarlo_local::FaultKind::kAnswer;
    rule.status = 200;
    rule.body = body;
    rule.content_type = contentType;
    service->Faults().Add(rule);
  }
  // Gives a host name with the service's port, so a prefix such as "query-" can be put before it
  // and the request still arrives at this service.
  std::string LocalhostUrl(const std::string& host) const {
    return "http://" + host + ":" + std::to_string(service->Port());
  }

  // The same object serves start-up and shut-down, also in the test that restarts the SDK halfway.
  Zyl::StartupOptions options_;
  std::unique_ptr<quarlo_local::LocalService> service;
  std::vector<std::unique_ptr<KalvoraClient>> clients_;
};

TEST_F(KalvoraOnTheWire, AnUnsignedRoleAssumptionYieldsCredentialsTheQueryApiAccepts) {
  // No keys are needed here, because this is the call that hands them out.
  KalvoraClient& client = Client(Config(), std::make_shared<Zyl::Auth::AnonymousZYLCredentialsProvider>());
  // Captures from the lowest level up, so the search for secrets further down covers the detailed
  // lines too.
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Trace);
  const auto before = std::chrono::system_clock::now();
  const AssumeDecoratedRoleWithSAMLOutcome outcome = client.AssumeDecoratedRoleWithSAML(RoleRequest());
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  const AssumeDecoratedRoleWithSAMLResult& credentials = outcome.GetResult();
  EXPECT_EQ(credentials.GetAccessKeyId().rfind("QTEMP", 0), 0u);
  EXPECT_FALSE(credentials.GetSecretAccessKey().empty());
  EXPECT_FALSE(credentials.GetSessionToken().empty());
  EXPECT_FALSE(credentials.GetRequestId().empty());
  // The request asks for 900 s. Both ends use this machine's clock, and the bounds allow 5 s on
  // either side for the call itself and for rounding.
  const int64_t lifetime = credentials.GetExpiration().Millis() -
                           std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  EXPECT_GE(lifetime, 895000);
  EXPECT_LE(lifetime, 905000);

  const auto entries = service->Requests().Entries();
  ASSERT_EQ(entries.size(), 1u);
  const quarlo_local::LoggedRequest& sent = entries[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/AssumeDecoratedRoleWithSAML");
  EXPECT_EQ(WireHeader(sent, "content-type"), "application/json");
  EXPECT_EQ(WireHeader(sent, "x-qor-api-version"), "2017-03-31");
  EXPECT_NE(WireHeader(sent, "user-agent").find("api/Kalvora"), std::string::npos);
  // No signature was sent, and no target header either: the operation is named by the path alone.
  EXPECT_EQ(WireHeader(sent, "authorization"), "<absent>");
  EXPECT_EQ(WireHeader(sent, "x-qor-target"), "<absent>");
  // The service's log replaces the assertion, so this text cannot show that the right one was
  // sent. Its acceptance does, as the forged one further down is refused.
  EXPECT_EQ(sent.body,
            "{\n\t\"SAMLAssertion\":\t\"<redacted>\",\n\t\"RoleNuv\":\t\"nuv:qor:role/analyst\",\n"
            "\t\"PrincipalNuv\":\t\"nuv:qor:saml-provider/idp\",\n\t\"DurationSeconds\":\t900\n}");
  for (const std::string& line : log.Lines()) {
    // An empty text would be found at position 0 of each line, so these checks depend on the
    // non-empty secret and token confirmed above.
    EXPECT_EQ(line.find(kWireAssertion), std::string::npos) << line;
    EXPECT_EQ(line.find(credentials.GetSecretAccessKey()), std::string::npos) << line;
    EXPECT_EQ(line.find(credentials.GetSessionToken()), std::string::npos) << line;
  }

  // The credentials sign a query-service call that the service accepts.
  Zyl::Client::ClientConfiguration queryConfig = Config();
  // The temporary key needs its session token as the third part. The configuration is the same, so
  // the query goes to the same local service.
  Zyl::Quarlo::QuarloClient query(Zyl::Auth::ZYLCredentials(credentials.GetAccessKeyId(),
                                                            credentials.GetSecretAccessKey(),
                                                            credentials.GetSessionToken()),
                                  queryConfig);
  Zyl::Quarlo::Model::GetWorkGroupRequest workGroup;
  workGroup.SetWorkGroup("primary");
  const auto accepted = query.GetWorkGroup(workGroup);
  EXPECT_TRUE(accepted.IsSuccess()) << accepted.GetError().GetMessage();

  // An assertion the identity provider never issued is refused, sent once.
  const auto forged = client.AssumeDecoratedRoleWithSAML(RoleRequest("forged"));
  ASSERT_FALSE(forged.IsSuccess());
  EXPECT_EQ(forged.GetError().GetErrorType(), Zyl::Kalvora::KalvoraErrors::INVALID_INPUT);
  EXPECT_EQ(forged.GetError().GetExceptionName(), "InvalidInputException");
  // A failed outcome still holds a result with default values, so reading it is allowed and gives
  // an empty key.
  EXPECT_TRUE(forged.GetResult().GetAccessKeyId().empty());
  // One accepted and one refused call make two; a retry of the refusal would make three.
  EXPECT_EQ(service->Requests().Counts()["AssumeDecoratedRoleWithSAML"], 2);
}

TEST_F(KalvoraOnTheWire, SignedCallsPassTheServicesOwnCheck) {
  KalvoraClient& client = Client(Config());
  ListResourcesRequest request;
  request.SetDocument(Zyl::Utils::Json::JsonValue(R"({"MaxResults":5})"));
  const ListResourcesOutcome listed = client.ListResources(request);
  ASSERT_TRUE(listed.IsSuccess()) << listed.GetError().GetMessage();
  EXPECT_FALSE(listed.GetResult().GetRequestId().empty());
  const auto entries = service->Requests().Entries();
  ASSERT_EQ(entries.size(), 1u);
  // The signature's scope names the region and then the signing name, and the service checks the
  // signature against its own region.
  EXPECT_NE(WireHeader(entries[0], "authorization").find("/us-east-1/kalvora/"), std::string::npos);
  EXPECT_EQ(entries[0].body, "{\n\t\"MaxResults\":\t5\n}");

  Script("GetDataLakeSettings", R"({"DataLakeSettings":{"DataLakeAdmins":[{"DataLakePrincipalIdentifier":"a"}],
      "CreateTableDefaultPermissions":[{"Permissions":["SELECT","ALTER"]}]}})");
  const auto settings = client.GetDataLakeSettings(GetDataLakeSettingsRequest());
  ASSERT_TRUE(settings.IsSuccess());
  const DataLakeSettings& read = settings.GetResult().GetDataLakeSettings();
  // Fatal, because the next line takes the first element.
  ASSERT_EQ(read.GetDataLakeAdmins().size(), 1u);
  EXPECT_EQ(read.GetDataLakeAdmins()[0].GetDataLakePrincipalIdentifier(), "a");
  EXPECT_EQ(read.GetCreateTableDefaultPermissions()[0].GetPermissions(),
            (std::vector<Permission>{Permission::SELECT, Permission::ALTER}));

  // A wrong secret is refused by the service's check.
  KalvoraClient& forged = Client(Config(), Keys("another-secret"));
  // This client has the right key id and the wrong secret, so the service knows the key but
  // computes another signature.
  const auto refused = forged.ListResources(ListResourcesRequest());
  ASSERT_FALSE(refused.IsSuccess());
  EXPECT_EQ(refused.GetError().GetResponseCode(), Zyl::Http::HttpResponseCode::FORBIDDEN);
}

TEST_F(KalvoraOnTheWire, ServiceErrorsKeepTheirNumbersAndAreNotRetried) {
  KalvoraClient& client = Client(Config());
  const struct {
    const char* name;
    Zyl::Kalvora::KalvoraErrors type;
  } cases[] = {{"EntityNotFoundException", Zyl::Kalvora::KalvoraErrors::ENTITY_NOT_FOUND},
               {"OperationTimeoutException", Zyl::Kalvora::KalvoraErrors::OPERATION_TIMEOUT},
               {"ConcurrentModificationException", Zyl::Kalvora::KalvoraErrors::CONCURRENT_MODIFICATION}};
  // Counts the calls made so far; the service's count must match it after each case, so a hidden
  // retry would show at once.
  int sent = 0;
  for (const auto& c : cases) {
    quarlo_local::FaultRule rule;
    rule.operation = "DescribeTransaction";
    rule.status = 400;
    rule.error_name = c.name;
    rule.message = std::string("scripted ") + c.name;
    // Added just before its call, so each case meets its own error name and message.
    service->Faults().Add(rule);
    const DescribeTransactionOutcome outcome = client.DescribeTransaction(DescribeTransactionRequest());
    ASSERT_FALSE(outcome.IsSuccess()) << c.name;
    EXPECT_EQ(outcome.GetError().GetErrorType(), c.type) << c.name;
    EXPECT_EQ(outcome.GetError().GetExceptionName(), c.name);
    EXPECT_EQ(outcome.GetError().GetMessage(), std::string("scripted ") + c.name);
    EXPECT_FALSE(outcome.GetError().ShouldRetry());
    EXPECT_EQ(outcome.GetRetryCount(), 0);
    EXPECT_EQ(service->Requests().Counts()["DescribeTransaction"], ++sent) << c.name;
  }
}

TEST_F(KalvoraOnTheWire, PrefixedOperationsReachTheirHostsAndUnreadBodiesTheirCaller) {
  // Starts from a bare "kalvora.localhost". Operations with a prefix put it straight before that:
  // "query-" gives "query-kalvora.localhost".
  KalvoraClient& client = Client(Config(LocalhostUrl("kalvora.localhost")));
  Script("GetQueryState", R"({"State":"FINISHED","Error":""})");
  // The length of 10 is one control byte, "raw", a line feed and "bytes". The body is not JSON, so
  // it arrives intact only if the client leaves it unparsed.
  Script("GetWorkUnitResults", std::string("\x01raw\nbytes", 10), "application/octet-stream");
  const GetQueryStateOutcome state = client.GetQueryState(GetQueryStateRequest());
  ASSERT_TRUE(state.IsSuccess()) << state.GetError().GetMessage();
  EXPECT_EQ(state.GetResult().GetState(), QueryState::FINISHED);
  GetWorkUnitResultsOutcome results = client.GetWorkUnitResults(GetWorkUnitResultsRequest());
  ASSERT_TRUE(results.IsSuccess()) << results.GetError().GetMessage();
  // Stream buffer iterators do not skip white space, so the line feed survives. The extra
  // parentheses keep this from being read as a function declaration.
  std::string body((std::istreambuf_iterator<char>(results.GetResult().GetResultStream())),
                   std::istreambuf_iterator<char>());
  EXPECT_EQ(body, std::string("\x01raw\nbytes", 10));
  EXPECT_TRUE(client.StartQueryPlanning(StartQueryPlanningRequest()).IsSuccess());
  EXPECT_TRUE(client.GetWorkUnits(GetWorkUnitsRequest()).IsSuccess());
  EXPECT_TRUE(client.GetQueryStatistics(GetQueryStatisticsRequest()).IsSuccess());
  EXPECT_TRUE(client.ListResources(ListResourcesRequest()).IsSuccess());

  const std::string port = ":" + std::to_string(service->Port());
  // Listed in the order of the calls above, since the log is compared entry by entry; a new call
  // needs a row at the same place. The last row shows an operation without a prefix.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/GetQueryState", "query-kalvora.localhost"}, {"/GetWorkUnitResults", "data-kalvora.localhost"},
      {"/StartQueryPlanning", "query-kalvora.localhost"}, {"/GetWorkUnits", "query-kalvora.localhost"},
      {"/GetQueryStatistics", "query-kalvora.localhost"}, {"/ListResources", "kalvora.localhost"}};
  const auto entries = service->Requests().Entries();
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].path, expected[i].first);
    EXPECT_EQ(WireHeader(entries[i], "host"), expected[i].second + port) << entries[i].path;
    EXPECT_EQ(entries[i].status, 200) << entries[i].path;
  }

  // A host that already carries the prefix keeps it; the path goes after the endpoint's own.
  KalvoraClient& based = Client(Config(LocalhostUrl("query-kalvora.localhost") + "/base"));
  // The outcome is left alone: what matters is the path and host the service logged.
  based.GetQueryState(GetQueryStateRequest());
  const auto last = service->Requests().Entries().back();
  EXPECT_EQ(last.path, "/base/GetQueryState");
  EXPECT_EQ(WireHeader(last, "host"), "query-kalvora.localhost" + port);
}

TEST_F(KalvoraOnTheWire, AnInvalidPrefixedHostFailsUnsent) {
  // A host label may have at most 63 characters. "query-" and 58 letters make 64, one too many.
  const std::string label(58, 'k');
  KalvoraClient& client = Client(Config(LocalhostUrl(label + ".localhost")));
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Error);
  const GetQueryStateOutcome state = client.GetQueryState(GetQueryStateRequest());
  ASSERT_FALSE(state.IsSuccess());
  EXPECT_EQ(static_cast<int>(state.GetError().GetErrorType()), 103);
  EXPECT_EQ(state.GetError().GetExceptionName(), "");
  EXPECT_EQ(state.GetError().GetMessage(),
            "Failed to add host prefix, resulting uri is an invalid hostname: query-" + label + ".localhost");
  EXPECT_TRUE(TaggedLogLine(log.Lines(), "kalvora", "Failed to add host prefix"));
  // "data-" is one letter shorter: the same label still fits, one more does not.
  KalvoraClient& longer = Client(Config(LocalhostUrl(label + "kk.localhost")));
  // Five characters of "data-" and 60 letters make 65, so this one is refused as well.
  GetWorkUnitResultsOutcome results = longer.GetWorkUnitResults(GetWorkUnitResultsRequest());
  ASSERT_FALSE(results.IsSuccess());
  EXPECT_NE(results.GetError().GetMessage().find("invalid hostname: data-" + label + "kk.localhost"), std::string::npos);
  EXPECT_TRUE(service->Requests().Entries().empty());
}

TEST_F(KalvoraOnTheWire, EarlyRefusalsSendNothing) {
  KalvoraClient& client = Client(Config());
  EXPECT_TRUE(client.IsInitialized());
  // Ends the client but does not destroy it: clients_ still owns the object, so the calls below
  // reach a live client that refuses them.
  KalvoraClient::ShutdownSdkClient(&client, -1);
  KalvoraClient::ShutdownSdkClient(&client, 0);  // a second shut-down does nothing
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Error);
  size_t refused = 0;
// Builds the request type from the operation's name, so each operation X in the list needs an
// XRequest. The log goes on growing, but tag and text both hold the operation's name, so a line
// left by an earlier operation cannot count for a later one.
#define KALVORA_EXPECT_REFUSED(Operation)                                                            \
  {                                                                                                 \
    const auto outcome = client.Operation(Operation##Request());                                    \
    EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()), 25) << #Operation;               \
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "NOT_INITIALIZED") << #Operation;              \
    EXPECT_EQ(outcome.GetError().GetMessage(), "Client is not initialized or already terminated");  \
    refused += TaggedLogLine(log.Lines(), #Operation,                                               \
                             "Unable to call " #Operation ": client is not initialized (or already terminated)"); \
  }
  ZYL_KALVORA_OPERATIONS(KALVORA_EXPECT_REFUSED)
#undef KALVORA_EXPECT_REFUSED
  EXPECT_EQ(refused, 54u);
  // A refused call must give back its place in the count, or a later shut-down would wait for
  // calls that are not running.
  EXPECT_EQ(client.CallsInFlight(), 0);

  // A provider that gives no meter stops the call before its body; so does a missing endpoint
  // provider, in the steps every generated client shares.
  auto telemetry = std::make_shared<quarlo::testing::TelemetryLog>();
  Zyl::Client::ClientConfiguration config = Config();
  // The false makes this telemetry give no meter. The error number is the same as for an ended
  // client; the exception name and the message tell them apart.
  config.telemetryProvider = quarlo::testing::RecordingTelemetry(telemetry, false);
  const auto noMeter = Client(config).AssumeDecoratedRoleWithSAML(RoleRequest());
  EXPECT_EQ(static_cast<int>(noMeter.GetError().GetErrorType()), 25);
  EXPECT_EQ(noMeter.GetError().GetExceptionName(), "CoreErrors::NOT_INITIALIZED");
  EXPECT_EQ(noMeter.GetError().GetMessage(), "Unexpected nullptr: meter");
  EXPECT_TRUE(telemetry->spans.empty());

  // An empty pointer stands in for the endpoint provider, and the shared steps are run directly,
  // with counters of the test's own in place of a client's.
  const std::shared_ptr<Zyl::Kalvora::Endpoint::KalvoraEndpointProvider> none;
  const std::string serviceName = "Kalvora";
  const AssumeDecoratedRoleWithSAMLRequest request = RoleRequest();
  // The telemetry provider passed here gives no meter either, so the message checked below also
  // shows that the endpoint provider is tested first.
  const Zyl::Client::OperationContext<Zyl::Kalvora::Endpoint::KalvoraEndpointProvider> call{
      "AssumeDecoratedRoleWithSAML", request, serviceName, none, config.telemetryProvider, nullptr};
  std::atomic<int64_t> inFlight{0};
  std::condition_variable signal;
  const std::atomic<bool> initialized{true};
  bool ran = false;
  const auto noProvider = Zyl::Client::RunOperation<AssumeDecoratedRoleWithSAMLOutcome>(
      call, inFlight, signal, initialized, [&](kelvor::components::tracing::Meter&) {
        // Records whether the body was entered; the refusal must come before it.
        ran = true;
        return AssumeDecoratedRoleWithSAMLOutcome();
      });
  EXPECT_FALSE(ran);
  EXPECT_EQ(static_cast<int>(noProvider.GetError().GetErrorType()), 103);
  EXPECT_EQ(noProvider.GetError().GetMessage(), "Unexpected nullptr: m_endpointProvider");
  EXPECT_EQ(inFlight.load(), 0);
  EXPECT_TRUE(service->Requests().Entries().empty());
}

TEST_F(KalvoraOnTheWire, TelemetryNamesTheSpanAndTimesBothSteps) {
  auto telemetry = std::make_shared<quarlo::testing::TelemetryLog>();
  Zyl::Client::ClientConfiguration config = Config();
  config.telemetryProvider = quarlo::testing::RecordingTelemetry(telemetry);
  KalvoraClient& client = Client(config, std::make_shared<Zyl::Auth::AnonymousZYLCredentialsProvider>());
  ASSERT_TRUE(client.AssumeDecoratedRoleWithSAML(RoleRequest()).IsSuccess());
  const kelvor::components::tracing::Attributes metric{{"rpc.method", "AssumeDecoratedRoleWithSAML"},
                                                       {"rpc.service", "Kalvora"}};
  // The recorder is shared with the client's telemetry, so its lists are read under its lock.
  std::lock_guard<std::mutex> lock(telemetry->mutex);
  ASSERT_EQ(telemetry->spans.size(), 1u);
  EXPECT_EQ(telemetry->spans[0].name, "Kalvora.AssumeDecoratedRoleWithSAML");
  kelvor::components::tracing::Attributes span = metric;
  // The span carries the metric attributes and this one more; the whole map is compared, so an
  // extra attribute would fail.
  span["rpc.system"] = "zyl-api";
  EXPECT_EQ(telemetry->spans[0].attributes, span);
  // The resolution ends inside the body, so its value comes first.
  std::vector<quarlo::testing::TelemetryLog::Value> timed;
  for (const auto& value : telemetry->values) {
    // Other histograms may be recorded in between; the filter drops them and keeps the order of
    // these two.
    if (value.histogram == "kelvor.client.resolve_endpoint_duration" || value.histogram == "kelvor.client.duration") {
      timed.push_back(value);
    }
  }
  ASSERT_EQ(timed.size(), 2u);
  EXPECT_EQ(timed[0].histogram, "kelvor.client.resolve_endpoint_duration");
  EXPECT_EQ(timed[1].histogram, "kelvor.client.duration");
  for (const auto& value : timed) {
    EXPECT_EQ(value.unit, "Microseconds");
    EXPECT_EQ(value.attributes, metric);
    // Equal to its own floor: the duration is a whole number of microseconds although it is held
    // as a floating-point value.
    EXPECT_EQ(value.value, std::floor(value.value));
  }
}

TEST_F(KalvoraOnTheWire, RegisteredUntilDestroyedThroughEitherBase) {
  // Deleted through its second base, the whole client goes, and leaves the registry: the SDK's
  // shut-down below would otherwise end a client that no longer exists.
  std::unique_ptr<Zyl::Client::ClientWithAsyncTemplateMethods<KalvoraClient>> mixin =
      std::make_unique<KalvoraClient>(Keys(), Config());
  EXPECT_TRUE(mixin->IsInitialized());
  // Needs a virtual destructor in this base, as the pointer's type is not that of the object.
  mixin.reset();

  KalvoraClient& outlived = Client(Config());
  // Shut-down ends the clients still registered, so this one remains as an object but refuses
  // calls.
  Zyl::ShutdownAPI(options_);
  EXPECT_FALSE(outlived.IsInitialized());
  EXPECT_FALSE(outlived.ListResources(ListResourcesRequest()).IsSuccess());
  clients_.clear();  // no second wait; the registry is gone
  // Starts the SDK again, so that the shut-down in TearDown has something to end.
  Zyl::InitAPI(options_);
  EXPECT_TRUE(service->Requests().Entries().empty());
}

// Over TLS the module answers on its local hosts, whose names the service's certificate carries.
TEST_F(KalvoraOnTheWire, TheRoleAssumptionWorksOverTls) {
  service->Stop();
  // A copy, because the service it comes from is destroyed when the new one takes its place.
  quarlo_local::LocalServiceOptions options = service->Options();
  // Port 0 lets the system choose a free port, so the URL can be built only after Start.
  options.port = 0;
  options.tls = true;
  options.state_folder.clear();
  service = std::make_unique<quarlo_local::LocalService>(options);
  service->Start();
  Zyl::Client::ClientConfiguration config =
      Config("https://kalvora.localhost:" + std::to_string(service->Port()));
  // The certificate comes from the service's own authority, which the client does not know
  // otherwise; without this file the handshake would fail.
  config.caFile = service->CaCertificateFile().string();
  KalvoraClient& client = Client(config, std::make_shared<Zyl::Auth::AnonymousZYLCredentialsProvider>());
  const auto outcome = client.AssumeDecoratedRoleWithSAML(RoleRequest());
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  EXPECT_FALSE(outcome.GetResult().GetSessionToken().empty());
  // Added after the exchange, since rules belong to the service that is current. GetWorkUnits goes
  // to the "query-" host, so a second host name is checked against the certificate too.
  Script("GetWorkUnits", R"({"QueryId":"q-9"})");
  const auto units = Client(config).GetWorkUnits(GetWorkUnitsRequest());
  ASSERT_TRUE(units.IsSuccess()) << units.GetError().GetMessage();
  EXPECT_EQ(units.GetResult().GetQueryId(), "q-9");
}

// Adds nothing to the fixture but gives the threaded test a suite name of its own, which a gtest
// filter can pick.
class KalvoraConcurrentCalls : public KalvoraOnTheWire {};

TEST_F(KalvoraConcurrentCalls, ManyThreadsShareOneClient) {
  KalvoraClient& client = Client(Config());
  constexpr int kThreads = 8;
  constexpr int kCalls = 50;
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The threads use the client and the counter by reference, so they must be joined before
    // either goes out of scope. Successes are counted in an atomic and checked after the join.
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        if (client.ListTransactions(ListTransactionsRequest()).IsSuccess()) ++succeeded;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(succeeded.load(), kThreads * kCalls);
  EXPECT_EQ(client.CallsInFlight(), 0);
  // 8 threads with 50 calls each make 400. An equal count at the service shows that no call was
  // lost or sent twice.
  EXPECT_EQ(service->Requests().Counts()["ListTransactions"], kThreads * kCalls);
}

}  // namespace

// The SSO administration client against the loopback test server (the tag listing on the wire,
// pages, service errors and retries, the early refusals, the telemetry) and against the local test
// service's module (signed tag pages, scripted answers, throttling, a shut-down during a call).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "local_service.h"
#include "sdk/clients/quarlo/client/quarlo_client_fixture.h"
#include "sdk/clients/sso-admin/sso_admin_client.h"
#include "sdk/clients/sso-admin/sso_admin_requests.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/telemetry/noop_telemetry.h"
#include "sdk/core/utils/string_utils.h"

namespace {

using namespace Zyl::SSOAdmin::Model;
using Zyl::SSOAdmin::SSOAdminClient;
using quarlo::testing::RecordedRequest;

// Counts the headers of one name whatever their case. Looking up a single value would not show
// that a header was sent twice.
size_t CountSsoAdminHeader(const RecordedRequest& request, const std::string& name) {
  size_t count = 0;
  for (const auto& [header, value] : request.headers) {
    count += Zyl::Utils::StringUtils::CaselessCompare(header, name) ? 1 : 0;
  }
  return count;
}

// Adds keys and a request builder to the shared client fixture. The tests queue answers on the
// loopback server first, then call the client, then look at what the server recorded.
class SSOAdminOnTheWire : public quarlo::testing::QuarloClientTest {
 protected:
  static Zyl::Auth::ZYLCredentials SsoKeys() { return Zyl::Auth::ZYLCredentials("AKIDSSOADMIN", "sso-admin-secret"); }
  // Sets the resource only, so the expected bodies below hold no other member unless a test adds
  // one.
  static ListTagsForResourceRequest TagsOf(const std::string& resource) {
    ListTagsForResourceRequest request;
    request.SetResourceNuv(resource);
    return request;
  }
};

TEST_F(SSOAdminOnTheWire, TagListingIsOneSignedPostWithItsThreeHeaders) {
  auto config = Config();
  // A known region is set so that the signature's scope can be compared with fixed text further
  // down.
  config.region = "us-west-2";
  SSOAdminClient client(SsoKeys(), config);
  // Both answers are queued before the first call and are handed out in that order. Only the first
  // carries a token and a request id.
  server.Enqueue(Answer(200, R"({"Tags":[{"Key":"role","Value":"nuv:qor:role/a"}],"NextToken":"p2"})",
                        {{"x-qorx-requestid", "req-1"}}));
  server.Enqueue(Answer(200, R"({"Tags":[{"Key":"other","Value":"x"}]})"));
  const ListTagsForResourceOutcome first = client.ListTagsForResource(TagsOf("nuv:app"));
  ASSERT_TRUE(first.IsSuccess()) << first.GetError().GetMessage();
  EXPECT_EQ(first.GetResult().GetRequestId(), "req-1");
  ASSERT_EQ(first.GetResult().GetTags().size(), 1u);
  ListTagsForResourceRequest next = TagsOf("nuv:app");
  // The client does not follow pages by itself: the caller copies the token into a new request.
  // Here "p2" goes from the first answer into the second body.
  next.SetNextToken(first.GetResult().GetNextToken());
  const ListTagsForResourceOutcome second = client.ListTagsForResource(next);
  ASSERT_TRUE(second.IsSuccess());
  // The second answer has no token, which reads as empty text; that is how a caller sees the last
  // page.
  EXPECT_EQ(second.GetResult().GetNextToken(), "");
  EXPECT_EQ(second.GetResult().GetTags()[0].GetKey(), "other");

  const auto requests = server.Requests();
  // Two calls must give exactly two requests, so neither was repeated and no page was fetched
  // unasked.
  ASSERT_EQ(requests.size(), 2u);
  const RecordedRequest& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  // The path is the same for every operation of this protocol; the x-qor-target header tells the
  // service which one is meant.
  EXPECT_EQ(sent.target, "/");
  // Each of the three must be there exactly once. A doubled content-type, for example, could pass
  // the value checks below.
  for (const char* header : {"x-qor-target", "content-type", "x-qor-api-version"}) {
    EXPECT_EQ(CountSsoAdminHeader(sent, header), 1u) << header;
  }
  EXPECT_EQ(sent.Header("x-qor-target"), "DravExternalService.ListTagsForResource");
  EXPECT_EQ(sent.Header("content-type"), "application/x-qor-json-1.1");
  EXPECT_EQ(sent.Header("x-qor-api-version"), "2020-07-20");
  // The user agent's token filter writes the name's blank as "_", so the token stays one word.
  EXPECT_NE(sent.Header("user-agent").find(" api/SSO_Admin"), std::string::npos) << sent.Header("user-agent");
  // The scope in the signature holds the configured region and then the signing name "sso", which
  // differs from the client's own name "SSO Admin".
  EXPECT_NE(sent.Header("authorization").find("/us-west-2/sso/zyl4_request"), std::string::npos)
      << sent.Header("authorization");
  EXPECT_EQ(sent.body, "{\n\t\"ResourceNuv\":\t\"nuv:app\"\n}");
  // The token stands before the resource although it was set after it, as the members have a fixed
  // order.
  EXPECT_EQ(requests[1].body, "{\n\t\"NextToken\":\t\"p2\",\n\t\"ResourceNuv\":\t\"nuv:app\"\n}");
}

TEST_F(SSOAdminOnTheWire, ServiceErrorsAreSentOnceAndThrottlingIsRetried) {
  // One client serves the whole test, and its retries are on, as the throttled call at the end
  // proves. The single sends before it therefore come from the kind of error and not from a client
  // that never retries.
  SSOAdminClient client(SsoKeys(), Config(2));
  const struct {
    const char* name;
    // These numbers are the same as in the model test. The last name is unknown to the marshaller
    // and gets the general value 100.
    int type;
  } cases[] = {{"ConflictException", 129}, {"InternalServerException", 130}, {"ServiceQuotaExceededException", 131},
               {"NoSuchThingException", 100}};
  // The server counts requests over the whole test, so this keeps a running total. An unwanted
  // retry in one case puts the count off for that case and those after it.
  size_t sent = 0;
  for (const auto& c : cases) {
    // The error's name travels in the body's "__type" member. All cases share status 400, so the
    // name alone makes the difference.
    server.Enqueue(Answer(400, std::string(R"({"__type":")") + c.name + R"(","Message":"no"})"));
    const auto outcome = client.DescribeInstance(DescribeInstanceRequest());
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()), c.type) << c.name;
    EXPECT_EQ(server.RequestCount(), ++sent) << c.name;
  }
  // The throttling answer has the same status 400 as the errors above and is still retried. The
  // second queued answer meets the retry.
  server.Enqueue(Answer(400, R"({"__type":"ThrottlingException","Message":"slow"})"));
  server.Enqueue(Answer(200, "{}"));
  // This operation has no result type, so success is all there is to check.
  const auto granted = client.PutApplicationGrant(PutApplicationGrantRequest());
  EXPECT_TRUE(granted.IsSuccess()) << granted.GetError().GetMessage();
  // The total is 4 by now, so 6 is expected: one refused send and one that succeeded.
  EXPECT_EQ(server.RequestCount(), sent + 2);
}

// Covers two refusals that come before any request: no endpoint can be resolved, and the client
// has been shut down.
TEST_F(SSOAdminOnTheWire, RefusedCallsSendNothing) {
  auto config = Config();
  // Both must be cleared. An override is enough to resolve an endpoint without a region, so
  // clearing the region alone would let the call go ahead.
  config.endpointOverride.clear();
  config.region.clear();
  SSOAdminClient unresolved(SsoKeys(), config);
  const auto missing = unresolved.ListTagsForResource(TagsOf("nuv:app"));
  EXPECT_EQ(static_cast<int>(missing.GetError().GetErrorType()), 103);
  EXPECT_EQ(missing.GetError().GetExceptionName(), "CoreErrors::ENDPOINT_RESOLUTION_FAILURE");
  // The message is the rule set's own text, passed on unchanged.
  EXPECT_EQ(missing.GetError().GetMessage(), "Invalid Configuration: Missing Region");

  SSOAdminClient client(SsoKeys(), Config());
  // The object stays alive after the shutdown. Its later calls return an error outcome instead of
  // reaching the network.
  SSOAdminClient::ShutdownSdkClient(&client, -1);
  // Set up after the shutdown, so the captured lines belong to the refused calls.
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Error);
  const auto listed = client.ListTagsForResource(TagsOf("nuv:app"));
  const auto attached = client.AttachManagedPolicyToPermissionSet(AttachManagedPolicyToPermissionSetRequest());
  const auto updated = client.UpdateTrustedTokenIssuer(UpdateTrustedTokenIssuerRequest());
  // The three outcomes have different types but share one error type, so pointers to their errors
  // can go through one loop. The outcomes are named variables and outlive it.
  for (const auto* error : {&listed.GetError(), &attached.GetError(), &updated.GetError()}) {
    EXPECT_EQ(static_cast<int>(error->GetErrorType()), 25);
    EXPECT_EQ(error->GetExceptionName(), "NOT_INITIALIZED");
  }
  EXPECT_TRUE(Zyl::testing::AnyLogLineHas(
      log.Lines(), "Unable to call UpdateTrustedTokenIssuer: client is not initialized (or already terminated)"));
  // A refused call must not leave the counter raised, since a shutdown waits for the calls that
  // are counted.
  EXPECT_EQ(client.CallsInFlight(), 0);
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(SSOAdminOnTheWire, TelemetryNamesTheSpanAfterTheClient) {
  // The test and the provider share this log, so the records can still be read after the call.
  auto telemetry = std::make_shared<quarlo::testing::TelemetryLog>();
  auto config = Config();
  config.telemetryProvider = quarlo::testing::RecordingTelemetry(telemetry);
  SSOAdminClient client(SsoKeys(), config);
  server.Enqueue(Answer(200, "{}"));
  ASSERT_TRUE(client.ListTagsForResource(TagsOf("nuv:app")).IsSuccess());
  // The records are read under the log's own mutex. The lock is declared after the client and so
  // is released before the client is destroyed.
  std::lock_guard<std::mutex> lock(telemetry->mutex);
  ASSERT_EQ(telemetry->spans.size(), 1u);
  // The span's name is the client's name, a dot and the operation. The blank in "SSO Admin" stays
  // here, unlike in the user agent, where it becomes "_".
  EXPECT_EQ(telemetry->spans[0].name, "SSO Admin.ListTagsForResource");
  EXPECT_EQ(telemetry->spans[0].attributes.at("rpc.service"), "SSO Admin");
  size_t timed = 0;
  for (const auto& value : telemetry->values) {
    // Each comparison adds 1 or 0. Measurements of other histograms are skipped, so further
    // metrics do not change the sum.
    timed += value.histogram == "kelvor.client.duration" || value.histogram == "kelvor.client.resolve_endpoint_duration";
  }
  EXPECT_EQ(timed, 2u);
}

}  // namespace

namespace {

// A meter that gives no histogram at all.
class SsoAdminMeterWithoutHistograms : public kelvor::components::tracing::NoopMeter {
 public:
  Zyl::UniquePtr<kelvor::components::tracing::Histogram> CreateHistogram(std::string, std::string,
                                                                          std::string) override {
    // A null pointer takes the place of the histogram, so the code that times a call has to cope
    // with having nothing to record into.
    return nullptr;
  }
};

// The telemetry provider takes a meter provider and not a meter, so this one exists to hand out
// the meter above. A new one per request does no harm, as the meter keeps no state.
class SsoAdminMetersWithoutHistograms : public kelvor::components::tracing::MeterProvider {
 public:
  std::shared_ptr<kelvor::components::tracing::Meter> GetMeter(std::string, kelvor::components::tracing::Attributes) override {
    return std::make_shared<SsoAdminMeterWithoutHistograms>();
  }
};

// Starts a local service for each test, with known keys, and points clients at it. Unlike the
// loopback server it checks signatures and keeps tags, and tests steer it by adding fault rules
// for named operations.
class SSOAdminAgainstTheLocalService : public ::testing::Test {
 protected:
  void SetUp() override {
    Zyl::InitAPI(options_);
    quarlo_local::LocalServiceOptions options;
    // These keys must match the defaults in ServiceKeys, and the region must match Config, for the
    // clients to sign with what the service was given.
    options.credentials = {"QLOCALSSOADMIN", "local-sso-admin-secret", ""};
    options.region = "us-west-2";
    service = std::make_unique<quarlo_local::LocalService>(options);
    service->Start();
  }
  void TearDown() override {
    // Clients are local to the test bodies, so they are already gone when the API shuts down. The
    // service stops last.
    Zyl::ShutdownAPI(options_);
    service->Stop();
  }
  // Usable only after SetUp, because the address comes from the running service. The timeout of
  // 10000 ms leaves ample room for the 300 ms delay used further down.
  Zyl::Client::ClientConfiguration Config() const {
    Zyl::Client::ClientConfiguration config(true, "legacy", true);
    config.region = "us-west-2";
    config.endpointOverride = service->BaseUrl();
    config.httpVersion = Zyl::Client::HttpVersion::HTTP_1_1;
    config.requestTimeoutMs = 10000;
    // Set explicitly because the throttling test needs a second send to succeed.
    config.retryStrategy = std::make_shared<Zyl::Client::DefaultRetryStrategy>(2, 1);
    return config;
  }
  static Zyl::Auth::ZYLCredentials ServiceKeys(const std::string& secret = "local-sso-admin-secret") {
    return Zyl::Auth::ZYLCredentials("QLOCALSSOADMIN", secret);
  }
  // The module refuses the next call of an operation with a conflict.
  void ScriptSsoAdminConflict(const std::string& operation) {
    // The kind keeps its default, which gives an error answer with the status and name set here.
    // The rule is tied to the operation's name, so calls of other operations go through.
    quarlo_local::FaultRule conflict;
    conflict.operation = operation;
    conflict.status = 409;
    conflict.error_name = "ConflictException";
    service->Faults().Add(conflict);
  }
  // An empty token leaves the member unset. Passing it to the setter would write "NextToken" with
  // empty text into the body.
  static ListTagsForResourceRequest TagsOf(const std::string& resource, const std::string& token = "") {
    ListTagsForResourceRequest request;
    request.SetResourceNuv(resource);
    if (!token.empty()) request.SetNextToken(token);
    return request;
  }

  Zyl::StartupOptions options_;
  // Held by pointer because it is built in SetUp, after the API has been started.
  std::unique_ptr<quarlo_local::LocalService> service;
};

TEST_F(SSOAdminAgainstTheLocalService, TagsComeInPagesForSignedCallsOnly) {
  // Three tags at two to a page give a page of two and a page of one, so "c" must come alone on
  // the second.
  service->SsoAdminTagStore().Set("nuv:app", {{"a", "1"}, {"role", "nuv:qor:role/x"}, {"c", "3"}});
  service->SsoAdminTagStore().SetPageSize(2);
  SSOAdminClient client(ServiceKeys(), Config());
  const auto first = client.ListTagsForResource(TagsOf("nuv:app"));
  ASSERT_TRUE(first.IsSuccess()) << first.GetError().GetMessage();
  ASSERT_EQ(first.GetResult().GetTags().size(), 2u);
  // The service makes up the id, so the test can only ask that there is one.
  EXPECT_FALSE(first.GetResult().GetRequestId().empty());
  ASSERT_FALSE(first.GetResult().GetNextToken().empty());
  const auto second = client.ListTagsForResource(TagsOf("nuv:app", first.GetResult().GetNextToken()));
  ASSERT_TRUE(second.IsSuccess());
  ASSERT_EQ(second.GetResult().GetTags().size(), 1u);
  EXPECT_EQ(second.GetResult().GetTags()[0].GetKey(), "c");
  EXPECT_EQ(second.GetResult().GetNextToken(), "");
  // A token of one resource is no token of another.
  EXPECT_FALSE(client.ListTagsForResource(TagsOf("nuv:other", first.GetResult().GetNextToken())).IsSuccess());

  // Credentials the service issued pass its check; a wrong secret does not.
  const quarlo_local::MintedCredentials minted = service->Mint().Mint(std::chrono::seconds(600), "test");
  // Minted credentials have a session token as well, which must go to the client together with the
  // key pair.
  SSOAdminClient issued(Zyl::Auth::ZYLCredentials(minted.credentials.access_key_id, minted.credentials.secret_key,
                                                  minted.credentials.session_token),
                        Config());
  EXPECT_TRUE(issued.ListTagsForResource(TagsOf("nuv:app")).IsSuccess());
  // The key id is a known one and only the secret differs, so the refusal comes from the signature
  // check.
  SSOAdminClient forged(ServiceKeys("another-secret"), Config());
  const auto refused = forged.ListTagsForResource(TagsOf("nuv:app"));
  ASSERT_FALSE(refused.IsSuccess());
  EXPECT_EQ(refused.GetError().GetResponseCode(), Zyl::Http::HttpResponseCode::FORBIDDEN);
}

TEST_F(SSOAdminAgainstTheLocalService, ScriptedAnswersErrorsAndThrottling) {
  SSOAdminClient client(ServiceKeys(), Config());
  ScriptSsoAdminConflict("CreateInstance");
  const auto refused = client.CreateInstance(CreateInstanceRequest());
  EXPECT_EQ(static_cast<int>(refused.GetError().GetErrorType()), 129);
  // The client's strategy allows retries, yet one request is counted: a conflict is final.
  EXPECT_EQ(service->Requests().Counts()["CreateInstance"], 1);

  // The rule catches the first send only. The client tries again by itself, so the caller sees
  // plain success and only the count of 2 shows the throttling.
  quarlo_local::FaultRule throttle;
  throttle.operation = "DeleteInstance";
  throttle.kind = quarlo_local::FaultKind::kThrottle;
  service->Faults().Add(throttle);
  EXPECT_TRUE(client.DeleteInstance(DeleteInstanceRequest()).IsSuccess());
  EXPECT_EQ(service->Requests().Counts()["DeleteInstance"], 2);
  const auto logged = service->Requests().Entries();
  // Entries are kept in order of arrival, so the last one belongs to the latest call.
  EXPECT_EQ(logged.back().operation, "DeleteInstance");
}

// The module answers the next call of an operation with this document.
void ScriptSsoAdminDocument(quarlo_local::LocalService& service, const std::string& operation, const std::string& body) {
  // The body goes in as raw text, so a test can hand the client members of the wrong type or ones
  // that the result does not read.
  quarlo_local::FaultRule answer;
  answer.operation = operation;
  answer.kind = quarlo_local::FaultKind::kAnswer;
  answer.status = 200;
  answer.body = body;
  service.Faults().Add(answer);
}

// Each step adds a rule for its operation and then calls that operation, so the rule is in place
// before the request arrives. The documents cover nested objects, dates, maps, flags, free-form
// JSON and lists.
TEST_F(SSOAdminAgainstTheLocalService, ScriptedDocumentsAreReadIntoTheirResults) {
  SSOAdminClient client(ServiceKeys(), Config());
  ScriptSsoAdminDocument(*service, "CreateAccountAssignment",
                         R"({"AccountAssignmentCreationStatus":{"TargetId":"111","Status":"IN_PROGRESS","RequestId":"r"}})");
  const auto assigned = client.CreateAccountAssignment(CreateAccountAssignmentRequest());
  ASSERT_TRUE(assigned.IsSuccess()) << assigned.GetError().GetMessage();
  EXPECT_EQ(assigned.GetResult().GetAccountAssignmentCreationStatus().GetTargetId(), "111");
  EXPECT_EQ(assigned.GetResult().GetAccountAssignmentCreationStatus().GetStatus(), StatusValues::IN_PROGRESS);
  EXPECT_EQ(assigned.GetResult().GetAccountAssignmentCreationStatus().GetRequestId(), "r");
  // Two ids are in play: "r" belongs to the nested creation status and comes from the body, while
  // the result's own id comes with the response. Neither may overwrite the other.
  EXPECT_FALSE(assigned.GetResult().GetRequestId().empty());
  EXPECT_NE(assigned.GetResult().GetRequestId(), "r");

  ScriptSsoAdminDocument(*service, "DescribePermissionSet", R"({"PermissionSet":{"Name":"admins","CreatedDate":1.5}})");
  const auto described = client.DescribePermissionSet(DescribePermissionSetRequest());
  EXPECT_EQ(described.GetResult().GetPermissionSet().GetName(), "admins");
  // The document gives seconds, and a tick is 100 nanoseconds: 1.5 times 10,000,000 is 15,000,000.
  // The half second shows that fractions are kept.
  EXPECT_EQ(described.GetResult().GetPermissionSet().GetCreatedDate().Ticks(), 15000000);

  ScriptSsoAdminDocument(*service, "DescribeApplicationProvider",
                         R"({"FederationProtocol":"OAUTH","ResourceServerConfig":{"Scopes":{"b":{},"a":{"DetailedTitle":"T"}}}})");
  const auto provider = client.DescribeApplicationProvider(DescribeApplicationProviderRequest());
  EXPECT_EQ(provider.GetResult().GetFederationProtocol(), FederationProtocol::OAUTH);
  ASSERT_EQ(provider.GetResult().GetResourceServerConfig().GetScopes().size(), 2u);
  // The document lists "b" before "a", but the map is ordered by key, so its first entry is "a"
  // with the title "T". In document order the first would be "b", which has no title.
  EXPECT_EQ(provider.GetResult().GetResourceServerConfig().GetScopes().begin()->second.GetDetailedTitle(), "T");

  ScriptSsoAdminDocument(*service, "GetApplicationAssignmentConfiguration", R"({"AssignmentRequired":true})");
  EXPECT_TRUE(client.GetApplicationAssignmentConfiguration(GetApplicationAssignmentConfigurationRequest())
                  .GetResult().GetAssignmentRequired());

  // The actor policy stays whole after the transport's document is gone.
  ScriptSsoAdminDocument(*service, "GetApplicationAuthenticationMethod",
                         R"({"AuthenticationMethod":{"Iam":{"ActorPolicy":{"Statement":[{"Effect":"Allow"}]}}}})");
  const auto method = client.GetApplicationAuthenticationMethod(GetApplicationAuthenticationMethodRequest());
  // The policy is free-form JSON, so the result holds it as a document and not as typed members.
  // It is written out again to compare its whole content.
  EXPECT_EQ(method.GetResult().GetAuthenticationMethod().GetIam().GetActorPolicy().View().WriteCompact(),
            R"({"Statement":[{"Effect":"Allow"}]})");

  ScriptSsoAdminDocument(*service, "ListInstances", R"({"Instances":[{"Status":"ACTIVE"},7],"NextToken":"t"})");
  const auto instances = client.ListInstances(ListInstancesRequest());
  ASSERT_EQ(instances.GetResult().GetInstances().size(), 2u);
  EXPECT_EQ(instances.GetResult().GetInstances()[0].GetStatus(), InstanceStatus::ACTIVE);
  // The 7 in the list is no object, yet it keeps its place as an instance with nothing set, just
  // as in the tags list.
  EXPECT_FALSE(instances.GetResult().GetInstances()[1].StatusHasBeenSet());
  EXPECT_EQ(instances.GetResult().GetNextToken(), "t");

  // A result that keeps only the request id, given a full body; an operation without a result.
  ScriptSsoAdminDocument(*service, "DeletePermissionSet", R"({"RequestId":"body","PermissionSet":{"Name":"n"}})");
  const auto deleted = client.DeletePermissionSet(DeletePermissionSetRequest());
  ASSERT_TRUE(deleted.IsSuccess());
  EXPECT_FALSE(deleted.GetResult().GetRequestId().empty());
  // The body offers an id as well, and it must not replace the one that came with the response.
  EXPECT_NE(deleted.GetResult().GetRequestId(), "body");
  ScriptSsoAdminDocument(*service, "PutApplicationAccessScope", R"({"Scope":"s","RequestId":"body"})");
  EXPECT_TRUE(client.PutApplicationAccessScope(PutApplicationAccessScopeRequest()).IsSuccess());

  // A failed call leaves its result at the defaults; the error carries the request id.
  ScriptSsoAdminConflict("DescribeApplication");
  const auto refused = client.DescribeApplication(DescribeApplicationRequest());
  ASSERT_FALSE(refused.IsSuccess());
  EXPECT_EQ(static_cast<int>(refused.GetError().GetErrorType()), 129);
  EXPECT_FALSE(refused.GetError().GetRequestId().empty());
  // The result may be read even after a failure and then holds empty texts, so a caller has to
  // test IsSuccess to tell this from a real empty answer.
  EXPECT_EQ(refused.GetResult().GetRequestId(), "");
  EXPECT_EQ(refused.GetResult().GetName(), "");
  EXPECT_EQ(service->Requests().Counts()["DescribeApplication"], 1);
}

// The order carries the test: delay the answer, start the call, wait until the service has it,
// shut down, and only then join.
TEST_F(SSOAdminAgainstTheLocalService, AShutDownDuringACallWaitsForIt) {
  quarlo_local::FaultRule delay;
  delay.operation = "ListTagsForResource";
  delay.kind = quarlo_local::FaultKind::kDelay;
  // Holds the answer back long enough for the shutdown to begin while the call is still open.
  delay.delay_ms = 300;
  service->Faults().Add(delay);
  SSOAdminClient client(ServiceKeys(), Config());
  // Declared outside the thread, which writes to it by reference. It is read only after the join,
  // so the two threads do not touch it at the same time.
  ListTagsForResourceOutcome outcome;
  std::thread call([&] { outcome = client.ListTagsForResource(TagsOf("nuv:app")); });
  // Without this wait the shutdown could come first, and the call would be refused instead of
  // being waited for.
  ASSERT_EQ(service->Requests().WaitForCount("ListTagsForResource", 1, std::chrono::seconds(30)), 1);
  SSOAdminClient::ShutdownSdkClient(&client, -1);
  // Checked before the join on purpose: afterwards a zero would say nothing about whether the
  // shutdown itself had waited.
  EXPECT_EQ(client.CallsInFlight(), 0);
  call.join();
  EXPECT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  // The open call was allowed to finish, but a new one is refused.
  EXPECT_FALSE(client.ListTagsForResource(TagsOf("nuv:app")).IsSuccess());
}

TEST_F(SSOAdminAgainstTheLocalService, AMeterWithoutHistogramsLeavesTheOutcome) {
  Zyl::Client::ClientConfiguration config = Config();
  // Assembled by hand from a tracer that does nothing, the meter provider without histograms and
  // two empty callbacks. The unique pointers take over the objects made with Zyl::New.
  config.telemetryProvider = std::make_shared<kelvor::components::tracing::TelemetryProvider>(
      Zyl::UniquePtr<kelvor::components::tracing::TracerProvider>(
          Zyl::New<kelvor::components::tracing::NoopTracerProvider>(
              "SsoAdminTest", std::make_shared<kelvor::components::tracing::NoopTracer>())),
      Zyl::UniquePtr<kelvor::components::tracing::MeterProvider>(Zyl::New<SsoAdminMetersWithoutHistograms>("SsoAdminTest")),
      [] {}, [] {});
  SSOAdminClient client(ServiceKeys(), config);
  // Starts after the client is built, so only lines logged from here on are counted.
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Error);
  EXPECT_TRUE(client.ListTagsForResource(TagsOf("nuv:app")).IsSuccess());
  size_t failed = 0;
  for (const std::string& line : log.Lines()) {
    // A line counts only if it has both the TracingUtil tag and the message, which keeps other
    // errors out of the sum.
    failed += line.find(" TracingUtil [") != std::string::npos &&
              line.find("Failed to create histogram") != std::string::npos;
  }
  // One for the endpoint's timing and one for the call's; the pipeline's own attempt metrics ask
  // the same meter and log theirs too.
  EXPECT_GE(failed, 2u);
}

}  // namespace

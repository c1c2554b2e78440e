/*
 * Runs whole calls through the client pipeline against a scripted HTTP client and checks what was
 * sent, how often, after which waits and with what outcome. Most tests build a JsonClientRig,
 * script the responses, make the call, then read the recorded requests, signer arguments and
 * delays. Sent requests pile up over a rig's life, so counts after a second call include the
 * first. FakeClock fixes local time where dates matter, and small subclasses of strategies,
 * marshallers, monitors and meters steer or record the pipeline. The last two tests check helpers
 * without any exchange.
 */
#include "sdk/core/client/zyl_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/pipeline_fixture.h"
#include "sdk/core/client/standard_retry_strategy.h"
#include "sdk/core/fake_clock.h"
#include "sdk/core/monitoring/monitoring.h"
#include "sdk/core/telemetry/noop_telemetry.h"
#include "sdk/core/telemetry/telemetry_provider.h"

namespace {

using namespace Zyl;
using namespace Zyl::testing;
using Client::CoreErrors;

// Sent with status 400, so it is the type in the body, not the status, that makes the error
// retryable.
constexpr char kThrottled[] = R"({"__type":"ThrottlingException","message":"slow down"})";

ScriptedResponse Status(int status, Http::HeaderValueCollection headers = {},
                        std::string body = "") {
  ScriptedResponse response;
  response.status = status;
  response.headers = std::move(headers);
  response.body = std::move(body);
  return response;
}

// The host is checked before anything is sent, so the loop needs no scripted response.
TEST(ZYLClientPipeline, InvalidHostFailsBeforeAnyExchange) {
  JsonClientRig rig;
  TestRequest request;
  // These fail for an underscore, an empty host, a label of 64 characters where DNS allows 63, and
  // a label ending in a hyphen.
  for (const std::string& host : std::vector<std::string>{
           "bad_host", "", std::string(64, 'a') + ".zylapis.com", "ends-.zylapis.com"}) {
    SCOPED_TRACE(host);
    const auto outcome = rig.Call(request, "https://" + host + "/");
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::VALIDATION);
    EXPECT_EQ(outcome.GetError().GetMessage(), "Invalid DNS Label found in URI host");
    // The error arises in the client, so there is no exception name from a service.
    EXPECT_TRUE(outcome.GetError().GetExceptionName().empty());
    EXPECT_FALSE(outcome.GetError().ShouldRetry());
  }
  EXPECT_TRUE(rig.http.client->Sent().empty());

  // Two dots in a row leave no empty label behind.
  rig.http.client->Script({Status(200)});
  EXPECT_TRUE(rig.Call(request, "https://quarlo..zylapis.com/").IsSuccess());
}

// Keeps the default retry behaviour and refuses just the token that is needed before sending.
class NoTokenStrategy : public Client::DefaultRetryStrategy {
 public:
  bool HasSendToken() override { return false; }
};

// The token is asked for before the first attempt. A refusal ends the call with a client-side
// error and no exchange.
TEST(ZYLClientPipeline, NoSendTokenIsSlowDownWithoutExchange) {
  auto configuration = LocalConfiguration();
  configuration.retryStrategy = std::make_shared<NoTokenStrategy>();
  JsonClientRig rig(configuration);
  const auto outcome = rig.Call(TestRequest());
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::SLOW_DOWN);
  EXPECT_EQ(outcome.GetError().GetMessage(),
            "Unable to acquire enough send tokens to execute request.");
  EXPECT_TRUE(rig.http.client->Sent().empty());
}

TEST(ZYLClientPipeline, IdentityHeadersNameEveryAttemptOfOneInvocation) {
  FakeClock clock(January5th());  // 07:08:09.045 UTC
  auto configuration = LocalConfiguration();
  // This timeout is the part added to the server's time to form the ttl, giving 07:08:09 + 10 s =
  // 07:08:19.
  configuration.requestTimeoutMs = 10000;
  JsonClientRig rig(configuration);
  rig.http.client->Script(
      {Status(500, {{"date", "Fri, 05 Jan 2024 07:08:09 GMT"}}), Status(500), Status(200)});
  ASSERT_TRUE(rig.Call(TestRequest()).IsSuccess());

  const auto sent = rig.http.client->Sent();
  ASSERT_EQ(sent.size(), 3u);
  // The first attempt has neither part: no server time is known yet, and the maximum is named only
  // from the second attempt on.
  EXPECT_EQ(sent[0].headers.at("qor-sdk-request"), "attempt=1");
  // Server time - local time (-45 ms) + the request timeout, in the server's clock.
  EXPECT_EQ(sent[1].headers.at("qor-sdk-request"), "ttl=20240105T070819Z; attempt=2; max=11");
  // The ttl stays once a response named the server's time.
  EXPECT_EQ(sent[2].headers.at("qor-sdk-request"), "ttl=20240105T070819Z; attempt=3; max=11");
  const std::string invocationId = sent[0].headers.at("qor-sdk-invocation-id");
  // The length of a UUID in its usual text form with hyphens.
  EXPECT_EQ(invocationId.size(), 36u);
  for (const auto& request : sent) {
    EXPECT_EQ(request.headers.at("qor-sdk-invocation-id"), invocationId);
    EXPECT_EQ(request.headers.at("user-agent"), rig.client->GetUserAgent());
  }
  EXPECT_NE(rig.client->GetUserAgent().find(" api/quarlo"), std::string::npos);

  // A new call is a new invocation; without a date the ttl part never appears.
  rig.http.client->Script({Status(503), Status(200)});
  ASSERT_TRUE(rig.Call(TestRequest()).IsSuccess());
  const auto next = rig.http.client->Sent();
  // The first call left entries 0 to 2, so this call's attempts are entries 3 and 4.
  EXPECT_NE(next[3].headers.at("qor-sdk-invocation-id"), invocationId);
  // The server time learned in the first call is not carried over to this one. The maximum is 11
  // because the default strategy allows ten retries.
  EXPECT_EQ(next[4].headers.at("qor-sdk-request"), "attempt=2; max=11");
}

// Three rigs show three endings: success after default retries, an error not worth retrying, and a
// standard strategy that first succeeds and then runs out of attempts.
TEST(ZYLClientPipeline, RetriesFollowTheStrategy) {
  ScopedCapturingLog log(Utils::Logging::LogLevel::Warn);
  {
    JsonClientRig rig;
    rig.http.client->Script({Status(500), Status(500), Status(200, {}, R"({"ok":true})")});
    const auto outcome = rig.Call(TestRequest());
    ASSERT_TRUE(outcome.IsSuccess());
    EXPECT_EQ(rig.http.client->Sent().size(), 3u);
    EXPECT_EQ(rig.sleeper->delays, (std::vector<int64_t>{0, 50}));  // default: 0, 2 x 25
    // Counted before the other rigs run, because the log stays open for the whole test.
    EXPECT_EQ(log.CountLines("Request failed, now waiting "), 2);
  }
  {
    JsonClientRig rig;
    rig.http.client->Script({Status(400, {}, R"({"__type":"ValidationException"})")});
    const auto outcome = rig.Call(TestRequest());
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::VALIDATION);
    EXPECT_EQ(outcome.GetError().GetResponseCode(), Http::HttpResponseCode::BAD_REQUEST);
    // One exchange and no recorded delay: a validation error ends the call at once.
    EXPECT_EQ(rig.http.client->Sent().size(), 1u);
    EXPECT_TRUE(rig.sleeper->delays.empty());
  }
  {
    auto configuration = LocalConfiguration();
    // A fixed draw of 100 makes the delays exact: 100 << 0, 100 << 1 and 100 << 2. The null quota
    // leaves the attempt limit of 4 as the only bound.
    configuration.retryStrategy =
        std::make_shared<Client::StandardRetryStrategy>(nullptr, 4, [] { return 100; });
    JsonClientRig rig(configuration);
    rig.http.client->Script({Status(400, {}, kThrottled), Status(400, {}, kThrottled),
                             Status(400, {}, kThrottled), Status(200)});
    const auto outcome = rig.Call(TestRequest());
    ASSERT_TRUE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetRetryCount(), 0);  // the protocol outcome starts afresh
    EXPECT_EQ(rig.sleeper->delays, (std::vector<int64_t>{100, 200, 400}));
    EXPECT_EQ(rig.http.client->Sent().size(), 4u);
    // Still throttled after the last attempt: the call ends with the last error.
    rig.http.client->Script({Status(400, {}, kThrottled)}, true);
    const auto exhausted = rig.Call(TestRequest());
    EXPECT_EQ(exhausted.GetError().GetErrorType(), CoreErrors::THROTTLING);
    // Four exchanges from the first call plus all four allowed attempts of this one.
    EXPECT_EQ(rig.http.client->Sent().size(), 8u);
  }
}

// A network failure is worth another attempt, a cancellation is not, even though attempts remain.
TEST(ZYLClientPipeline, TransportFailuresRetryOnlyForNetworkConnection) {
  JsonClientRig rig;
  ScriptedResponse network;
  network.transportFailure = true;
  // Copied from the network failure, so it differs from it only in the error type.
  ScriptedResponse cancelled = network;
  cancelled.failureType = CoreErrors::USER_CANCELLED;
  rig.http.client->Script({network, cancelled});
  const auto outcome = rig.Call(TestRequest());
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::USER_CANCELLED);
  EXPECT_EQ(outcome.GetError().GetMessage(), "scripted transport failure");
  EXPECT_FALSE(outcome.GetError().ShouldRetry());
  // The network failure led to the second exchange, and the cancellation to no third.
  EXPECT_EQ(rig.http.client->Sent().size(), 2u);
}

// Skew is server time minus local time: 07:13:09.000 - 07:08:09.045 = 299955 ms, and for 07:03:09
// it is -300045 ms. A difference of about three minutes stays uncorrected, so the error is final
// after one attempt.
TEST(ZYLClientPipeline, ClockSkewOfFiveMinutesCorrectsTheSignerAndRetriesAtOnce) {
  FakeClock clock(January5th());
  struct Case {
    const char* serverDate;
    int64_t expectedSkewMs;
    size_t expectedAttempts;
  };
  for (const Case& c :
       {Case{"Fri, 05 Jan 2024 07:13:09 GMT", 299955, 2},
        Case{"Fri, 05 Jan 2024 07:11:09 GMT", 0, 1}, Case{"2024-01-05T07:03:09Z", -300045, 2}}) {
    SCOPED_TRACE(c.serverDate);
    JsonClientRig rig;
    // A non-retryable error: only the correction makes it worth another attempt.
    rig.http.client->Script(
        {Status(403, {{"X-Qor-Date", c.serverDate}}, R"({"__type":"InvalidSignatureException"})"),
         Status(200)});
    const auto outcome = rig.Call(TestRequest());
    EXPECT_EQ(outcome.IsSuccess(), c.expectedAttempts == 2);
    // The correction is stored in the signer, so the second attempt is signed with it.
    EXPECT_EQ(rig.signer->GetClockSkew().count(), c.expectedSkewMs);
    EXPECT_EQ(rig.http.client->Sent().size(), c.expectedAttempts);
    // Empty even for the rows with two attempts: a retry after a correction does not go through
    // the back-off.
    EXPECT_TRUE(rig.sleeper->delays.empty());
  }
}

TEST(ZYLClientPipeline, ClockSkewOffLeavesTheSignerAlone) {
  FakeClock clock(January5th());
  auto configuration = LocalConfiguration();
  configuration.adjustClockSkew = false;
  JsonClientRig rig(configuration);
  // The same server date triggers a correction in the test above. A 500 is used here because it is
  // retryable by itself.
  rig.http.client->Script({Status(500, {{"date", "Fri, 05 Jan 2024 07:13:09 GMT"}}), Status(200)});
  ASSERT_TRUE(rig.Call(TestRequest()).IsSuccess());
  EXPECT_EQ(rig.signer->GetClockSkew().count(), 0);
  // The single zero shows that the back-off was entered, where a skew correction would leave no
  // entry.
  EXPECT_EQ(rig.sleeper->delays, (std::vector<int64_t>{0}));  // an ordinary retry
}

// Names a region and a host in every error, as a redirecting service would.
class RedirectingMarshaller : public Client::JsonErrorMarshaller {
 public:
  std::string ExtractRegion(const Client::CoreError&) const override {
    // Returns the regions in turn, so two entries give first, second, first and so on. The empty
    // check must come first, since the modulo would otherwise divide by zero.
    return regions.empty() ? "" : regions[calls++ % regions.size()];
  }
  std::string ExtractEndpoint(const Client::CoreError&) const override { return host; }
  std::vector<std::string> regions;
  // Left empty, it names no host, so a test can exercise regions alone.
  std::string host;
  // Mutable because the extraction methods are const. The count carries on when several rigs share
  // one marshaller.
  mutable size_t calls = 0;
};

TEST(ZYLClientPipeline, GlobalClientRetriesInTheRegionTheErrorNames) {
  auto marshaller = std::make_shared<RedirectingMarshaller>();
  marshaller->regions = {"eu-west-1"};
  auto configuration = LocalConfiguration();
  // Only with this client region does the region named in an error take effect.
  configuration.region = "zyl-global";
  JsonClientRig rig(configuration, marshaller);
  rig.http.client->Script({Status(403), Status(200)});
  ASSERT_TRUE(rig.Call(TestRequest()).IsSuccess());
  // The first attempt is signed without a region override; the second uses the region from the
  // error. The 403 would not be retried otherwise.
  EXPECT_EQ(rig.signer->regions, (std::vector<std::string>{"<none>", "eu-west-1"}));
  EXPECT_TRUE(rig.sleeper->delays.empty());

  // Any other client region ignores the named region: a 403 is not retried.
  JsonClientRig regional(LocalConfiguration(), marshaller);
  regional.http.client->Script({Status(403), Status(200)});
  EXPECT_FALSE(regional.Call(TestRequest()).IsSuccess());
  // The scripted 200 stays unused, because the error ends the call at the first attempt.
  EXPECT_EQ(regional.http.client->Sent().size(), 1u);
}

// Each error names a different region from the one just tried, so every attempt has a reason for
// another. The strategy's limit of three attempts is what ends the call.
TEST(ZYLClientPipeline, RegionRetriesCountAgainstTheAttempts) {
  auto marshaller = std::make_shared<RedirectingMarshaller>();
  marshaller->regions = {"eu-west-1", "eu-west-2"};  // never the same twice
  auto configuration = LocalConfiguration();
  configuration.region = "zyl-global";
  configuration.retryStrategy = std::make_shared<Client::StandardRetryStrategy>(3);
  JsonClientRig rig(configuration, marshaller);
  // The response repeats without end, so a region retry that was not counted would loop forever.
  rig.http.client->Script({Status(403)}, true);
  const auto outcome = rig.Call(TestRequest());
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::ACCESS_DENIED);
  EXPECT_EQ(rig.http.client->Sent().size(), 3u);
}

// The retry moves to the named host only if it is a valid name ending in the partition's suffix,
// the original URL uses https and no endpoint override is set. Otherwise it goes to the original
// URL.
TEST(ZYLClientPipeline, RetryHostFromAnErrorMustBelongToThePartition) {
  struct Case {
    std::string host;
    std::string url;
    std::string endpointOverride;
    std::string expectedRetryUri;
  };
  // The path is included to show that a change of host keeps it.
  const std::string home = "https://quarlo.us-west-2.zylapis.com/q";
  // The suffix is compared without regard to case, but the host is used as spelled. It must stand
  // at the end, so zylapis.com.example.com is refused, and so are an address with a port and a
  // label with an underscore.
  for (const Case& c : {
           Case{"quarlo-fips.us-west-2.zylapis.com", home, "",
                "https://quarlo-fips.us-west-2.zylapis.com/q"},
           Case{"QUARLO.eu-west-1.ZYLAPIS.com", home, "", "https://QUARLO.eu-west-1.ZYLAPIS.com/q"},
           Case{"collector.example.com", home, "", home},
           Case{"zylapis.com.example.com", home, "", home},
           Case{"127.0.0.1:8443", home, "", home},
           Case{"bad_host.zylapis.com", home, "", home},
           Case{"quarlo.us-west-2.zylapis.com", "http://quarlo.eu-west-1.zylapis.com/q", "",
                "http://quarlo.eu-west-1.zylapis.com/q"},
           Case{"other.us-west-2.zylapis.com", home, "https://mine.local", home},
       }) {
    SCOPED_TRACE(c.host);
    auto marshaller = std::make_shared<RedirectingMarshaller>();
    marshaller->host = c.host;
    auto configuration = LocalConfiguration();
    configuration.endpointOverride = c.endpointOverride;
    JsonClientRig rig(configuration, marshaller);
    // A 500 is retried in any case, so the second request exists for each row and shows the host
    // chosen.
    rig.http.client->Script({Status(500), Status(200)});
    ASSERT_TRUE(rig.Call(TestRequest(), c.url).IsSuccess());
    const auto sent = rig.http.client->Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].uri, c.expectedRetryUri);
  }
}

// Both a signer that fails and a signer name that is not known end the call with the same error
// type, before any exchange.
TEST(ZYLClientPipeline, SigningFailureOrUnknownSignerSendsNothing) {
  JsonClientRig rig;
  rig.signer->succeed = false;
  auto outcome = rig.Call(TestRequest());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::CLIENT_SIGNING_FAILURE);
  EXPECT_EQ(outcome.GetError().GetMessage(), "SDK failed to sign the request");
  outcome = rig.client->MakeRequest(TestRequest(), EndpointAt("https://quarlo.zylapis.com/"),
                                    Http::HttpMethod::HTTP_POST, "NoSuchSigner");
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::CLIENT_SIGNING_FAILURE);
  EXPECT_TRUE(rig.http.client->Sent().empty());
}

TEST(ZYLClientPipeline, EndpointAuthSchemeChoosesTheSigner) {
  JsonClientRig rig;
  rig.http.client->Script({Status(200)}, true);
  auto endpoint = EndpointAt("https://quarlo.us-west-2.zylapis.com/");
  Internal::Endpoint::EndpointAttributes attributes;
  // The scheme named by the endpoint takes precedence over the signer name passed to MakeRequest.
  attributes.authScheme.SetName("NullSigner");
  endpoint.SetAttributes(attributes);
  ASSERT_TRUE(rig.client->MakeRequest(TestRequest(), endpoint).IsSuccess());
  EXPECT_TRUE(rig.signer->regions.empty());  // unsigned, though "SignatureV4" was asked for
  EXPECT_EQ(rig.http.client->Sent()[0].headers.count("authorization"), 0u);

  attributes.authScheme.SetName("SignatureV4");
  attributes.authScheme.SetSigningRegion("us-east-9");
  // The region set wins over the signing region set one line earlier, and both win over the region
  // given in the call.
  attributes.authScheme.SetSigningRegionSet("*");
  attributes.authScheme.SetSigningName("quarlo-q");
  endpoint.SetAttributes(attributes);
  ASSERT_TRUE(rig.client
                  ->MakeRequest(TestRequest(), endpoint, Http::HttpMethod::HTTP_POST, "NullSigner",
                                "given-region", "given-name")
                  .IsSuccess());
  // One entry in all, because the first call went through the null signer and never reached this
  // one.
  EXPECT_EQ(rig.signer->regions, (std::vector<std::string>{"*"}));
  // The endpoint's signing name replaces "given-name" in the same way.
  EXPECT_EQ(rig.signer->serviceNames, (std::vector<std::string>{"quarlo-q"}));
}

TEST(ZYLClientPipeline, EmbeddedErrorInASuccessfulResponseFailsTheAttempt) {
  JsonClientRig rig;
  rig.http.client->Script({Status(200, {}, R"({"__type":"ValidationException","message":"x"})")});
  TestRequest request;
  // Makes the request look for an error inside a response whose status is 200.
  request.embeddedError = true;
  request.SetBody("{}");
  const auto outcome = rig.Call(request);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::VALIDATION);
  // The embedded error is classified like any other, and a validation error is not retried.
  EXPECT_EQ(rig.http.client->Sent().size(), 1u);
}

TEST(ZYLClientPipeline, RetryRewindsTheBodyAndTellsTheRetryHandler) {
  JsonClientRig rig;
  rig.http.client->Script({Status(500), Status(200)});
  TestRequest request;
  request.SetBody(R"({"QueryString":"SELECT 1"})");
  int retries = 0;
  // The handler runs for each retry and not for the first attempt, so two attempts count one.
  request.SetRequestRetryHandler([&](const VeltroWebServiceRequest&) { ++retries; });
  ASSERT_TRUE(rig.Call(request).IsSuccess());
  const auto sent = rig.http.client->Sent();
  ASSERT_EQ(sent.size(), 2u);
  // The first attempt has already read the body stream to its end; without a rewind the second
  // would send nothing.
  EXPECT_EQ(sent[1].body, R"({"QueryString":"SELECT 1"})");
  EXPECT_EQ(retries, 1);
}

// One retry after a minute.
class LongBackoffStrategy : public Client::DefaultRetryStrategy {
 public:
  // One retry is allowed, so the call enters the back-off after its first failure.
  LongBackoffStrategy() : DefaultRetryStrategy(1) {}
  int32_t CalculateDelayBeforeNextRetry(const Client::CoreError&, int32_t) const override {
    return 60000;
  }
};

// A second thread makes a call that fails and starts a one-minute wait, while this thread signals
// the shutdown and measures how soon the call returns.
TEST(ZYLClientPipeline, ShutdownEndsABackoffAtOnce) {
  auto configuration = LocalConfiguration();
  configuration.retryStrategy = std::make_shared<LongBackoffStrategy>();
  ScopedFakeHttp http;
  // The client is built directly, without the rig's recording sleeper, so that the back-off really
  // waits.
  auto client = std::make_shared<TestJsonClient>(configuration, std::make_shared<RecordingSigner>(),
                                                 std::make_shared<Client::JsonErrorMarshaller>());
  http.client->Script({Status(500)}, true);
  // Hands the error type from the calling thread to this one and lets the wait below have a time
  // limit.
  std::promise<CoreErrors> result;
  std::future<CoreErrors> call = result.get_future();
  std::thread caller([&] {
    const auto outcome =
        client->MakeRequest(TestRequest(), EndpointAt("https://quarlo.zylapis.com/"));
    result.set_value(outcome.GetError().GetErrorType());
  });
  while (http.client->Sent().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The first exchange has been recorded by now, so the signal meets a call that is in its
  // back-off or about to enter it.
  client->SignalShutdown();
  // Thirty seconds is half of the back-off, so a call that is ready in time must have been woken
  // by the signal.
  const bool ended = call.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Joined before the assertion, which may leave the function: destroying a thread that is still
  // joinable terminates the process.
  caller.join();  // at the latest after the whole back-off, if the signal was missed
  ASSERT_TRUE(ended);
  EXPECT_EQ(call.get(), CoreErrors::UNKNOWN);  // the 500's own error
  EXPECT_EQ(http.client->Sent().size(), 1u);
  // Once signalled, no call waits or tries again.
  EXPECT_FALSE(
      client->MakeRequest(TestRequest(), EndpointAt("https://quarlo.zylapis.com/")).IsSuccess());
  // The second call still makes its one exchange but no retry, although the strategy would allow
  // one.
  EXPECT_EQ(http.client->Sent().size(), 2u);
}

// This form of MakeRequest takes an endpoint, a request name and a method but no request object.
// The response is parsed as XML, and the request goes out with the client's user agent.
TEST(ZYLClientPipeline, UriFormSignsBeforeTheUserAgent) {
  ScopedFakeHttp http;
  auto signer = std::make_shared<RecordingSigner>();
  OpenClient<Client::ZYLXMLClient> client(LocalConfiguration(), signer,
                                          std::make_shared<Client::XmlErrorMarshaller>());
  http.client->Script({Status(200, {}, "<ListAllMyBucketsResult/>")});
  const auto outcome = client.MakeRequest(EndpointAt("https://store.zylapis.com/"), "ListBuckets",
                                          Http::HttpMethod::HTTP_GET);
  ASSERT_TRUE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetResult().GetPayload().GetRootElement().GetName(), "ListAllMyBucketsResult");
  const auto sent = http.client->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers.at("user-agent"), client.GetUserAgent());
  // No body is attached at all, which is not the same as an empty one.
  EXPECT_FALSE(sent[0].hasBody);
}

// Writes each hook it is called with into a shared list.
class RecordingMonitor : public Monitoring::MonitoringInterface {
 public:
  // The list is not owned and must outlive every monitor that writes to it.
  explicit RecordingMonitor(std::vector<std::string>* events) : events_(events) {}
  void* OnRequestStarted(const std::string&, const std::string& requestName,
                         const Monitoring::RequestPointer&) const override {
    events_->push_back("started " + requestName);
    // The list's own address serves as the context, so OnFinish can check that it gets back
    // exactly what was returned here.
    return events_;
  }
  void OnRequestSucceeded(const std::string&, const std::string&, const Monitoring::RequestPointer&,
                          const Monitoring::AttemptOutcome& o, const Monitoring::MetricsMap&,
                          void*) const override {
    events_->push_back("succeeded " + std::to_string(o.responseCode));
  }
  void OnRequestFailed(const std::string&, const std::string&, const Monitoring::RequestPointer&,
                       const Monitoring::AttemptOutcome& o, const Monitoring::MetricsMap&,
                       void*) const override {
    events_->push_back("failed " + std::to_string(o.responseCode) +
                       (o.retryable ? " retryable" : ""));
  }
  void OnRequestRetry(const std::string&, const std::string&, const Monitoring::RequestPointer& r,
                      void*) const override {
    // Reads the header from the request, so the text recorded shows that this hook runs when the
    // new attempt's header is already in place.
    events_->push_back("retry " + r->headers.at("qor-sdk-request"));
  }
  void OnFinish(const std::string&, const std::string&, const Monitoring::RequestPointer&,
                void* context) const override {
    // A wrong context is recorded as different text, which makes the comparison of the whole list
    // fail.
    events_->push_back(context == events_ ? "finish" : "finish with a foreign context");
  }

 private:
  std::vector<std::string>* events_;
};

// Each monitor it creates writes to the same list, so the test sees one sequence of events in call
// order.
class RecordingMonitorFactory : public Monitoring::MonitoringFactory {
 public:
  explicit RecordingMonitorFactory(std::vector<std::string>* events) : events_(events) {}
  UniquePtr<Monitoring::MonitoringInterface> CreateMonitoringInstance() const override {
    return MakeUnique<RecordingMonitor>("test", events_);
  }

 private:
  std::vector<std::string>* events_;
};

TEST(ZYLClientPipeline, MonitorsSeeEveryAttemptAndTheEndOfEveryCall) {
  std::vector<std::string> events;
  // Monitoring is set up for the whole process, so this must come before the calls that are to be
  // observed.
  Monitoring::InitMonitoring(
      {[&] { return MakeUnique<RecordingMonitorFactory>("test", &events); }});
  {
    JsonClientRig rig;
    rig.http.client->Script({Status(500), Status(200, {}, "{}")});
    ASSERT_TRUE(rig.Call(TestRequest()).IsSuccess());
  }
  // The retry hook comes after the failure and before the second attempt's result, and finish
  // comes once for the call, not once for each attempt.
  EXPECT_EQ(events,
            (std::vector<std::string>{"started TestOperation", "failed 500 retryable",
                                      "retry attempt=2; max=11", "succeeded 200", "finish"}));
  // A call refused before its first attempt still ends the monitors' contexts.
  events.clear();
  {
    auto configuration = LocalConfiguration();
    configuration.retryStrategy = std::make_shared<NoTokenStrategy>();
    JsonClientRig rig(configuration);
    EXPECT_FALSE(rig.Call(TestRequest()).IsSuccess());
  }
  // No success or failure is reported, because no attempt was made.
  EXPECT_EQ(events, (std::vector<std::string>{"started TestOperation", "finish"}));
  // The factory holds a pointer to the local list, so it must be removed before this function
  // returns.
  Monitoring::CleanupMonitoring();
}

// Keeps every histogram recording and counter addition, by metric name.
struct MetricLog {
  // Guards both lists while metrics are written. The test reads them without the lock, after the
  // call has returned.
  std::mutex mutex;
  std::vector<std::pair<std::string, kelvor::components::tracing::Attributes>> histograms;
  std::vector<std::pair<std::string, int64_t>> counters;
};

// Takes over counters and histograms and leaves the remaining instruments to the no-op base. The
// log is shared ownership, so instruments may outlive the meter.
class RecordingMeter : public kelvor::components::tracing::NoopMeter {
 public:
  explicit RecordingMeter(std::shared_ptr<MetricLog> log) : log_(std::move(log)) {}
  class Counter : public kelvor::components::tracing::MonotonicCounter {
   public:
    Counter(std::shared_ptr<MetricLog> log, std::string name)
        : log_(std::move(log)), name_(std::move(name)) {}
    void Add(int64_t count, kelvor::components::tracing::Attributes attributes) override {
      std::lock_guard<std::mutex> lock(log_->mutex);
      // Checked here because the counter list keeps only name and count, not the attributes.
      EXPECT_EQ(attributes.at("rpc.service"), "quarlo");
      log_->counters.emplace_back(name_, count);
    }

   private:
    std::shared_ptr<MetricLog> log_;
    std::string name_;
  };
  class Recorder : public kelvor::components::tracing::Histogram {
   public:
    Recorder(std::shared_ptr<MetricLog> log, std::string name)
        : log_(std::move(log)), name_(std::move(name)) {}
    // The measured value is ignored, since durations vary from run to run. Only the name and
    // attributes are kept.
    void Record(double, kelvor::components::tracing::Attributes attributes) override {
      std::lock_guard<std::mutex> lock(log_->mutex);
      log_->histograms.emplace_back(name_, std::move(attributes));
    }

   private:
    std::shared_ptr<MetricLog> log_;
    std::string name_;
  };
  // A new counter is made for each request, but all of them write to the one shared log under
  // their own name.
  Zyl::UniquePtr<kelvor::components::tracing::MonotonicCounter> CreateCounter(
      std::string name, std::string, std::string) override {
    return Zyl::MakeUnique<Counter>("test", log_, std::move(name));
  }
  Zyl::UniquePtr<kelvor::components::tracing::Histogram> CreateHistogram(std::string name,
                                                                         std::string,
                                                                         std::string) override {
    return Zyl::MakeUnique<Recorder>("test", log_, std::move(name));
  }

 private:
  std::shared_ptr<MetricLog> log_;
};

class RecordingMeterProvider : public kelvor::components::tracing::MeterProvider {
 public:
  explicit RecordingMeterProvider(std::shared_ptr<MetricLog> log) : log_(std::move(log)) {}
  // Ignores the scope and attributes asked for, so recordings from every part of the pipeline meet
  // in one log.
  std::shared_ptr<kelvor::components::tracing::Meter> GetMeter(
      std::string, kelvor::components::tracing::Attributes) override {
    return std::make_shared<RecordingMeter>(log_);
  }

 private:
  std::shared_ptr<MetricLog> log_;
};

// One failed and one successful attempt show which stages are timed for each attempt and which
// once for the call.
TEST(ZYLClientPipeline, EveryStageIsTimedAndTheAttemptsCounted) {
  auto log = std::make_shared<MetricLog>();
  auto configuration = LocalConfiguration();
  configuration.telemetryProvider =
      std::make_shared<kelvor::components::tracing::TelemetryProvider>(
          nullptr, Zyl::MakeUnique<RecordingMeterProvider>("test", log), [] {}, [] {});
  JsonClientRig rig(configuration);
  rig.http.client->Script({Status(500), Status(200, {}, "{}")});
  ASSERT_TRUE(rig.Call(TestRequest()).IsSuccess());

  std::map<std::string, int> timed;
  for (const auto& [name, attributes] : log->histograms) {
    ++timed[name];
    EXPECT_EQ(attributes.at("rpc.method"), "TestOperation");
    EXPECT_EQ(attributes.at("rpc.service"), "quarlo");
  }
  // Serialization, signing and the service call happen in both attempts. There is one back-off
  // between them, and only the successful response is deserialized.
  EXPECT_EQ(timed["kelvor.client.serialization_duration"], 2);
  EXPECT_EQ(timed["kelvor.client.auth.signing_duration"], 2);
  EXPECT_EQ(timed["kelvor.client.service_call_duration"], 2);
  EXPECT_EQ(timed["kelvor.client.backoff_delay"], 1);
  EXPECT_EQ(timed["kelvor.client.deserialization_duration"], 1);
  // The attempts are added once with a count of 2, not as two additions of 1.
  EXPECT_EQ(log->counters,
            (std::vector<std::pair<std::string, int64_t>>{{"kelvor.client.attempts", 2}}));
}

// Without a date header the result is a valid time of zero, while an unreadable date gives an
// invalid one. When both headers are present, x-qor-date wins: its 07:08:10 is one second, or 1000
// ms, after the date header.
TEST(ZYLClientPipeline, ServerTimeFromErrorHeaders) {
  struct Case {
    Http::HeaderValueCollection headers;
    bool valid;
    int64_t millis;
  };
  for (const Case& c : {
           Case{{}, true, 0},
           Case{{{"date", "Fri, 05 Jan 2024 07:08:09 GMT"}}, true, 1704438489000},
           Case{{{"date", "Fri, 05 Jan 2024 07:08:09 GMT"}, {"x-qor-date", "20240105T070810Z"}},
                true,
                1704438490000},
           Case{{{"date", "yesterday"}}, false, 0},
       }) {
    Client::CoreError error;
    error.SetResponseHeaders(c.headers);
    const auto time = Client::ZYLClient::GetServerTimeFromError(error);
    EXPECT_EQ(time.WasParseSuccessful(), c.valid);
    // The milliseconds of an invalid time are not compared, since they carry no meaning.
    if (c.valid) {
      EXPECT_EQ(time.Millis(), c.millis);
    }
  }
}

TEST(ZYLEndpoint, AddPrefixIfMissing) {
  auto endpoint = EndpointAt("https://quarlo.zylapis.com/");
  EXPECT_FALSE(endpoint.AddPrefixIfMissing("data-").has_value());
  EXPECT_EQ(endpoint.GetURI().GetAuthority(), "data-quarlo.zylapis.com");
  // The host already starts with the prefix, so a second call succeeds and changes nothing.
  EXPECT_FALSE(endpoint.AddPrefixIfMissing("data-").has_value());
  EXPECT_EQ(endpoint.GetURI().GetAuthority(), "data-quarlo.zylapis.com");

  // Sixty characters joined to the eleven of "data-quarlo" make a label of 71, over the limit of
  // 63.
  const auto error = endpoint.AddPrefixIfMissing(std::string(60, 'p'));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->GetErrorType(), CoreErrors::ENDPOINT_RESOLUTION_FAILURE);
  EXPECT_EQ(error->GetMessage(),
            "Failed to add host prefix, resulting uri is an invalid hostname: " +
                std::string(60, 'p') + "data-quarlo.zylapis.com");
  // A refused prefix leaves the endpoint as it was, although the message quotes the host that
  // would have resulted.
  EXPECT_EQ(endpoint.GetURI().GetAuthority(), "data-quarlo.zylapis.com");

  // A prefix from an empty member, or holding an empty label, fails as an invalid label does.
  for (const std::string prefix : {".", "a..", "bad_label."}) {
    // "." gives an empty first label, "a.." an empty one in the middle, and "bad_label." a label
    // with an underscore.
    const auto refused = endpoint.AddPrefixIfMissing(prefix);
    ASSERT_TRUE(refused.has_value()) << prefix;
    EXPECT_EQ(refused->GetErrorType(), CoreErrors::ENDPOINT_RESOLUTION_FAILURE);
    EXPECT_EQ(refused->GetMessage(),
              "Failed to add host prefix, resulting uri is an invalid hostname: " + prefix +
                  "data-quarlo.zylapis.com");
    // Checked in each round, because the next prefix is tried on the same endpoint.
    EXPECT_EQ(endpoint.GetURI().GetAuthority(), "data-quarlo.zylapis.com");
  }
}

}  // namespace

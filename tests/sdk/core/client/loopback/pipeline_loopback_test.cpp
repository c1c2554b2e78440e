// The whole pipeline on the wire: the JSON and XML clients over the libcurl client, signed with
// Signature V4, against the loopback test server.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"
#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/client/pipeline_fixture.h"
#include "sdk/core/http/http_client_factory.h"
#include "support/http_test_server.h"

namespace {

using quarlo::testing::HttpTestServer;
using quarlo::testing::RecordedRequest;
using Zyl::Client::CoreErrors;
using Zyl::testing::RecordingSleeper;
using Zyl::testing::TestRequest;

// The body comes before the headers here because most replies need no headers. The struct itself
// is filled in the order status, headers, body, so the arguments are swapped on return.
quarlo::testing::ScriptedResponse Answer(int status, std::string body = "",
                                         quarlo::testing::HeaderLines headers = {}) {
  return {status, std::move(headers), std::move(body)};
}

// Offsets count from the local clock at the moment of the call, so a positive offset plays a
// server whose clock runs ahead. The RFC 822 form carries whole seconds only, so checks on the
// result need some slack.
std::string DateIn(std::chrono::milliseconds offset) {
  return (Zyl::Utils::DateTime::Now() + offset).ToGmtString(Zyl::Utils::DateFormat::RFC822);
}

// Each test scripts the replies with server.Enqueue, sends calls through the JSON or XML client,
// then reads what arrived from server.Requests(). Both clients share one signer, so a clock skew
// learned by one call also shapes the signatures of later ones. Replies are used up in the order
// they were queued, which makes the number of logged requests the measure of how many attempts
// were made.
class PipelineLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Zyl::Client::CoreErrorsMapper::InitCoreErrorsMapper();
    Zyl::Http::InitHttp();  // the default factory: libcurl clients
    auto configuration = Zyl::testing::LocalConfiguration();
    configuration.httpVersion = Zyl::Client::HttpVersion::HTTP_1_1;
    configuration.connectTimeoutMs = 2000;
    configuration.requestTimeoutMs = 5000;
    auto credentials = std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(
        Zyl::Auth::ZYLCredentials("AKIDLOOPBACK", "loopback-secret"));
    signer = std::make_shared<Zyl::Client::ZYLAuthV4Signer>(
        credentials, "quarlo", "us-west-2",
        Zyl::Client::ZYLAuthV4Signer::PayloadSigningMode::RequestDependent, true);
    json = std::make_shared<Zyl::testing::TestJsonClient>(
        configuration, signer, std::make_shared<Zyl::Client::JsonErrorMarshaller>());
    json->SetServiceClientName("quarlo");
    // The sleeper keeps the requested delays in a list that the tests compare with the expected
    // ones. Only the JSON client gets it, so a test of XML retries would have to install one as
    // well.
    json->SetRetrySleeper(sleeper);
    xml = std::make_shared<Zyl::testing::OpenClient<Zyl::Client::ZYLXMLClient>>(
        configuration, signer, std::make_shared<Zyl::Client::XmlErrorMarshaller>());
  }
  void TearDown() override {
    // Both clients go before CleanupHttp, so no client outlives the HTTP layer it was built on.
    // The fixture's own members would otherwise be destroyed only after TearDown has returned.
    json.reset();
    xml.reset();
    Zyl::Http::CleanupHttp();
  }

  Zyl::Client::JsonOutcome CallJson(const TestRequest& request) {
    return json->MakeRequest(request, Zyl::testing::EndpointAt(server.Url("/")));
  }

  // Declared first, so the server is destroyed last, after the signer, the sleeper and the
  // clients.
  HttpTestServer server;
  std::shared_ptr<Zyl::Client::ZYLAuthV4Signer> signer;
  std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
  std::shared_ptr<Zyl::testing::TestJsonClient> json;
  std::shared_ptr<Zyl::testing::OpenClient<Zyl::Client::ZYLXMLClient>> xml;
};

TEST_F(PipelineLoopbackTest, RetriedCallCarriesItsIdentityOnEveryAttempt) {
  // Only this first reply is scripted with a Date header. The attempt that follows it is the one
  // whose request header is checked for a leading ttl= field.
  server.Enqueue(Answer(500, "", {{"Date", DateIn(std::chrono::milliseconds(0))}}));
  server.Enqueue(Answer(500));
  server.Enqueue(Answer(200, R"({"QueryId":"q-7"})", {{"x-qorx-requestid", "r-7"}}));
  TestRequest request;
  request.SetBody(R"({"QueryString":"SELECT 1"})");
  const auto outcome = CallJson(request);
  ASSERT_TRUE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetResult().GetPayload().View().GetString("QueryId"), "q-7");
  EXPECT_EQ(outcome.GetResult().GetHeaderValueCollection().at("x-qorx-requestid"), "r-7");

  // The server's log holds exactly the attempts, each a whole signed request.
  const std::vector<RecordedRequest> log = server.Requests();
  ASSERT_EQ(log.size(), 3u);
  // The first retry follows at once and the second after 50 ms, so three attempts leave two
  // delays.
  EXPECT_EQ(sleeper->delays, (std::vector<int64_t>{0, 50}));
  EXPECT_EQ(log[0].Header("qor-sdk-request"), "attempt=1");
  // Calling rfind with position 0 can match only at the start of the string, so a result of 0
  // means that the header begins with ttl=.
  EXPECT_EQ(log[1].Header("qor-sdk-request").rfind("ttl=", 0), 0u);
  EXPECT_NE(log[1].Header("qor-sdk-request").find("; attempt=2; max=11"), std::string::npos);
  EXPECT_NE(log[2].Header("qor-sdk-request").find("; attempt=3; max=11"), std::string::npos);
  // The set collapses equal ids. Three attempts that leave one entry prove that a retry reuses the
  // invocation id of the first attempt.
  std::set<std::string> invocationIds;
  for (const RecordedRequest& attempt : log) {
    invocationIds.insert(attempt.Header("qor-sdk-invocation-id"));
    EXPECT_EQ(attempt.method, "POST");
    EXPECT_EQ(attempt.body, R"({"QueryString":"SELECT 1"})");
    // The length of the JSON body above: 13 characters for the quoted key, 10 for the quoted
    // value, and 3 for the colon and the braces.
    EXPECT_EQ(attempt.Header("content-length"), "26");
    EXPECT_EQ(attempt.Header("user-agent"), json->GetUserAgent());
    EXPECT_EQ(attempt.Header("authorization").rfind("ZYL4-HMAC-SHA256 Credential=AKIDLOOPBACK/", 0),
              0u);
  }
  EXPECT_EQ(invocationIds.size(), 1u);
}

TEST_F(PipelineLoopbackTest, ClockSkewOfFiveMinutesIsCorrectedWithoutSleeping) {
  // The reply combines a signature error with a Date five minutes ahead. The client takes the
  // difference as its clock skew, stores it in the signer and signs the call again.
  server.Enqueue(Answer(403, R"({"__type":"InvalidSignatureException","message":"skewed"})",
                        {{"Date", DateIn(std::chrono::minutes(5))}}));
  server.Enqueue(Answer(200, "{}"));
  ASSERT_TRUE(CallJson(TestRequest()).IsSuccess());
  // An empty list means that the skew retry did not go through the sleeper, unlike the retries
  // after a 500, which record even a delay of 0.
  EXPECT_TRUE(sleeper->delays.empty());
  // Whole seconds on the wire: the correction is five minutes give or take a few seconds.
  EXPECT_NEAR(static_cast<double>(signer->GetClockSkew().count()), 300000.0, 3000.0);
  const auto log = server.Requests();
  ASSERT_EQ(log.size(), 2u);
  const Zyl::Utils::DateTime first(log[0].Header("X-Qor-Date"), Zyl::Utils::DateFormat::AutoDetect);
  const Zyl::Utils::DateTime second(log[1].Header("X-Qor-Date"),
                                    Zyl::Utils::DateFormat::AutoDetect);
  // The two signing dates lie about 300000 ms apart although the attempts follow each other
  // directly, so the second signature did use the corrected clock.
  EXPECT_NEAR(static_cast<double>(second - first), 300000.0, 3000.0);

  // Three minutes off the corrected clock is within the tolerance: the error stands as the
  // strategy sees it.
  server.Enqueue(Answer(403, R"({"__type":"InvalidSignatureException","message":"skewed"})",
                        {{"Date", DateIn(std::chrono::minutes(8))}}));
  // The reply's Date is eight minutes ahead of the local clock, but the signer already adds five,
  // which leaves 8 - 5 = 3 minutes. The call fails after one attempt, and the request count goes
  // from 2 to 3.
  const auto outcome = CallJson(TestRequest());
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::INVALID_SIGNATURE);
  EXPECT_EQ(server.RequestCount(), 3u);
}

TEST_F(PipelineLoopbackTest, ChecksumsTravelBothWays) {
  TestRequest request;
  request.SetBody("hello");
  request.checksumAlgorithm = "CRC32";
  request.responseChecksums = {"crc32"};
  // A wrong response checksum, then the right one (CRC-32 of "{}").
  server.Enqueue(Answer(200, "{}", {{"x-qor-checksum-crc32", "AAAAAA=="}}));
  server.Enqueue(Answer(200, "{}", {{"x-qor-checksum-crc32", "o6a/Qw=="}}));
  // The mismatch turns a 200 reply into a validation error that still carries the HTTP status. It
  // is not retried: a retry would have taken the second, matching reply and the call would have
  // succeeded.
  const auto mismatch = CallJson(request);
  ASSERT_FALSE(mismatch.IsSuccess());
  EXPECT_EQ(mismatch.GetError().GetErrorType(), CoreErrors::VALIDATION);
  EXPECT_EQ(mismatch.GetError().GetMessage(), "Response checksums mismatch");
  EXPECT_EQ(mismatch.GetError().GetResponseCode(), Zyl::Http::HttpResponseCode::OK);
  EXPECT_EQ(mismatch.GetError().GetRemoteHostIpAddress(), "127.0.0.1");
  EXPECT_TRUE(CallJson(request).IsSuccess());

  const auto log = server.Requests();
  ASSERT_EQ(log.size(), 2u);
  // The outgoing checksum covers the request body and travels in a header of the same name as the
  // one checked on the response.
  EXPECT_EQ(log[0].Header("x-qor-checksum-crc32"), "NhCmhg==");
  EXPECT_EQ(log[0].body, "hello");
}

TEST_F(PipelineLoopbackTest, ProtocolReadersOnTheWire) {
  // Five replies for five calls, three through the JSON client and two through the XML client. The
  // final count of 5 shows that neither the parse errors nor the 404 led to a retry, which would
  // have shifted each later reply to the wrong call.
  server.Enqueue(Answer(200, R"({"QueryId":)"));  // cut short
  server.Enqueue(Answer(204));
  server.Enqueue(Answer(404));
  server.Enqueue(Answer(200, "<Result><unclosed></Result>"));
  server.Enqueue(Answer(200, "<Result>ok</Result>"));

  auto outcome = CallJson(TestRequest());
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "Json Parse Error");
  outcome = CallJson(TestRequest());
  ASSERT_TRUE(outcome.IsSuccess());
  // A 204 without a body counts as success, yet the result reports OK and not the status that was
  // on the wire.
  EXPECT_EQ(outcome.GetResult().GetResponseCode(), Zyl::Http::HttpResponseCode::OK);
  outcome = CallJson(TestRequest());
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::RESOURCE_NOT_FOUND);
  EXPECT_EQ(outcome.GetError().GetMessage(), "No response body (HTTP status 404).");

  const auto endpoint = Zyl::testing::EndpointAt(server.Url("/bucket"));
  auto document = xml->MakeRequest(TestRequest(), endpoint, Zyl::Http::HttpMethod::HTTP_GET);
  ASSERT_FALSE(document.IsSuccess());
  EXPECT_EQ(document.GetError().GetExceptionName(), "Xml Parse Error");
  document = xml->MakeRequest(TestRequest(), endpoint, Zyl::Http::HttpMethod::HTTP_GET);
  ASSERT_TRUE(document.IsSuccess());
  EXPECT_EQ(document.GetResult().GetPayload().GetRootElement().GetText(), "ok");
  EXPECT_EQ(server.RequestCount(), 5u);
}

TEST_F(PipelineLoopbackTest, NullSignerSchemeSendsUnsigned) {
  auto endpoint = Zyl::testing::EndpointAt(server.Url("/"));
  Zyl::Internal::Endpoint::EndpointAttributes attributes;
  // The auth scheme named on the endpoint takes precedence over the V4 signer the client was built
  // with. No reply is queued, so the call relies on the server's default answer.
  attributes.authScheme.SetName("NullSigner");
  endpoint.SetAttributes(attributes);
  ASSERT_TRUE(json->MakeRequest(TestRequest(), endpoint).IsSuccess());
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_FALSE(server.Requests()[0].HasHeader("authorization"));
}

}  // namespace

// The credential resource client on the wire: what it sends, how often, and what it hands back
// for each kind of answer, against the loopback test server.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/client/retry_strategy.h"
#include "sdk/core/client/xml_error_marshaller.h"
#include "sdk/core/http/http_client_factory.h"
#include "sdk/core/http/request_stop.h"
#include "sdk/core/internal/zyl_http_resource_client.h"
#include "support/http_test_server.h"

namespace {

using quarlo::testing::HttpTestServer;
using quarlo::testing::ScriptedResponse;

using Zyl::testing::AnyLogLineHas;

// Only the error mapper and the HTTP layer are shared setup. Each test creates its own server and
// client as locals, so request counts start at zero and both are gone before TearDown cleans up
// the HTTP layer.
class ResourceClientLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Zyl::Client::CoreErrorsMapper::InitCoreErrorsMapper();
    Zyl::Http::InitHttp();
  }
  void TearDown() override { Zyl::Http::CleanupHttp(); }
};

TEST_F(ResourceClientLoopbackTest, AnswersTable) {
  const std::string stsThrottled =
      "<ErrorResponse><Error><Code>Throttling</Code><Message>slow</Message></Error></ErrorResponse>";
  const std::string stsDenied =
      "<ErrorResponse><Error><Code>AccessDenied</Code><Message>no</Message></Error></ErrorResponse>";
  // One row holds the scripted replies, whether an XML error marshaller is installed, and what
  // must come out: the final status, the payload, the number of requests sent and some fragments
  // expected in the log.
  struct Case {
    const char* name;
    std::vector<ScriptedResponse> answers;
    bool marshaller;
    int code;
    std::string payload;
    size_t attempts;
    std::vector<std::string> logged;
  };
  // Only a 200 hands back a payload; after other answers, even a 204 or a 401 with a body, it is
  // empty. A retryable failure gets one more attempt, and the last status is returned. With the
  // marshaller the error name decides: a 400 named Throttling is sent twice, a 400 named
  // AccessDenied once.
  const std::vector<Case> cases = {
      {"200", {{200, {}, "{\"doc\":1}"}}, false, 200, "{\"doc\":1}", 1, {}},
      {"another 2xx", {{204, {}, ""}}, false, 204, "", 1,
       {"Http request to retrieve credentials failed with error code 204",
        "Can not retrieve resource from "}},
      {"retryable twice", {{500, {}, "oops"}, {500, {}, "oops"}}, false, 500, "", 2,
       {"Request failed, now waiting 0 ms before attempting again.",
        "Can not retrieve resource from "}},
      {"retryable then 200", {{503, {}, ""}, {200, {}, "late"}}, false, 200, "late", 2, {}},
      {"not found", {{404, {}, ""}}, false, 404, "", 1, {"failed with error code 404"}},
      {"unauthorized", {{401, {}, "denied"}}, false, 401, "", 1, {"failed with error code 401"}},
      {"marshalled retryable name", {{400, {}, stsThrottled}, {400, {}, stsThrottled}}, true, 400,
       "", 2, {"Request failed, now waiting 0 ms"}},
      {"marshalled final name", {{400, {}, stsDenied}}, true, 400, "", 1, {}},
      {"marshaller without a body judges by status", {{503, {}, ""}, {200, {}, "ok"}}, true, 200,
       "ok", 2, {"failed with error code 503"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row keeps the attempt count and any unused replies from leaking into
    // the next one.
    HttpTestServer server;
    for (const ScriptedResponse& answer : c.answers) server.Enqueue(answer);
    Zyl::Internal::ZYLHttpResourceClient client("TestResourceClient");
    if (c.marshaller) {
      client.InstallErrorMarshaller(std::make_unique<Zyl::Client::XmlErrorMarshaller>());
    }
    // The capture lasts for this row only, so a line logged for an earlier row cannot satisfy the
    // checks below.
    Zyl::testing::ScopedCapturingLog log;
    const auto result =
        client.FetchResourceResult(server.Url("").c_str(), "/latest/doc", "Bearer abc");
    EXPECT_EQ(static_cast<int>(result.GetResponseCode()), c.code);
    EXPECT_EQ(result.GetPayload(), c.payload);
    EXPECT_EQ(server.RequestCount(), c.attempts);
    const auto lines = log.Lines();
    for (const std::string& text : c.logged) EXPECT_TRUE(AnyLogLineHas(lines, text)) << text;
    // The token is sent in the authorization header but must not show up in the log, whether the
    // fetch succeeds or fails.
    EXPECT_FALSE(AnyLogLineHas(lines, "Bearer abc"));
    for (const auto& request : server.Requests()) {
      EXPECT_EQ(request.target, "/latest/doc");
      EXPECT_EQ(request.Header("authorization"), "Bearer abc");
      EXPECT_FALSE(request.Header("user-agent").empty());
    }
  }
}

TEST_F(ResourceClientLoopbackTest, NullPathAndTokenRequestTheEndpointBare) {
  HttpTestServer server;
  server.SetDefaultResponse({200, {{"x-extra", "1"}}, "body"});
  Zyl::Internal::ZYLHttpResourceClient client("TestResourceClient");
  // With a null path the endpoint is requested as given, query string included, and with a null
  // token no authorization header is sent. FetchResource returns just the body;
  // FetchResourceResult below also gives access to the response headers.
  EXPECT_EQ(client.FetchResource(server.Url("/whole/url?x=1").c_str(), nullptr, nullptr), "body");
  const auto result = client.FetchResourceResult(server.Url("/").c_str(), nullptr, nullptr);
  EXPECT_EQ(result.GetHeaderValueCollection().at("x-extra"), "1");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/whole/url?x=1");
  EXPECT_FALSE(requests[0].HasHeader("authorization"));
}

TEST_F(ResourceClientLoopbackTest, RefusedConnectionIsTriedTwiceAndEndsWithMinusOne) {
  const std::string url = "http://127.0.0.1:" + std::to_string(quarlo::testing::UnusedLoopbackPort());
  Zyl::Internal::ZYLHttpResourceClient client("TestResourceClient");
  Zyl::testing::ScopedCapturingLog log;
  const auto result = client.FetchResourceResult(url.c_str(), "/x", nullptr);
  // No HTTP answer ever arrived, so the result carries -1 in place of a status.
  EXPECT_EQ(static_cast<int>(result.GetResponseCode()), -1);
  EXPECT_TRUE(result.GetPayload().empty());
  const auto lines = log.Lines();
  // There is no server here to count requests, so the attempts are counted through the failure
  // line that each of them logs.
  size_t failures = 0;
  for (const std::string& line : lines) {
    if (line.find("Http request to retrieve credentials failed") != std::string::npos) ++failures;
  }
  EXPECT_EQ(failures, 2u);
  EXPECT_TRUE(AnyLogLineHas(lines, "Request failed, now waiting 0 ms"));
}

// One retry after a pause far longer than any case here; tells when the pause is about to begin.
class LongPauseStrategy : public Zyl::Client::RetryStrategy {
 public:
  // The count covers retries already made: 0 after the first attempt allows one more, 1 after the
  // second ends the fetch. This agrees with the two attempts given by GetMaxAttempts.
  bool ShouldRetry(const Zyl::Client::CoreError&, int32_t attemptedRetries) const override {
    return attemptedRetries < 1;
  }
  // The client asks for the delay just before it waits, which makes this the hook for the start of
  // the pause. onPause must be set beforehand, since calling an empty std::function throws.
  int32_t CalculateDelayBeforeNextRetry(const Zyl::Client::CoreError&, int32_t) const override {
    onPause();
    return 20000;
  }
  int32_t GetMaxAttempts() const override { return 2; }

  std::function<void()> onPause;
};

// The caller's stop (a cancel or a free of the statement the fetch runs for) ends the pause
// between two attempts: no second request, and the answer that ended the first.
TEST_F(ResourceClientLoopbackTest, AStopEndsThePauseBeforeTheRetry) {
  for (const bool fromAnotherThread : {false, true}) {
    SCOPED_TRACE(fromAnotherThread ? "stopped while it pauses" : "stopped before the pause");
    HttpTestServer server;
    server.Enqueue({503, {}, ""});
    server.Enqueue({200, {}, "too late"});
    Zyl::Http::StopSignal stop;
    std::promise<void> pausing;
    auto strategy = std::make_shared<LongPauseStrategy>();
    // Runs on the fetching thread. In the first round the stop is raised before the promise is
    // fulfilled, so the pause begins already stopped. The promise can be fulfilled only once,
    // which holds because a single retry means a single delay calculation.
    strategy->onPause = [&] {
      if (!fromAnotherThread) stop.Stop();
      pausing.set_value();
    };
    Zyl::Client::ClientConfiguration configuration =
        Zyl::Internal::DefaultResourceClientConfiguration();
    configuration.retryStrategy = strategy;
    Zyl::Internal::ZYLHttpResourceClient client(configuration, "TestResourceClient");
    int code = 0;
    std::thread fetcher([&] {
      // The scope is opened on the thread that runs the fetch and lasts exactly as long as the
      // fetch does.
      const Zyl::Http::ScopedRequestStop scope(&stop);
      code = static_cast<int>(
          client.FetchResourceResult(server.Url("").c_str(), "/creds", nullptr).GetResponseCode());
    });
    // Waits until the delay has been requested, so in the second round the stop comes after the
    // first attempt has failed and not while it is still running.
    pausing.get_future().wait();
    if (fromAnotherThread) stop.Stop();
    // The join must come before code is read: it is a plain int written by the other thread. It
    // also keeps the locals captured by reference alive until that thread is done.
    fetcher.join();
    // Had the stop been ignored, the fetch would have paused for 20 seconds, sent the second
    // request and returned 200.
    EXPECT_EQ(code, 503);
    EXPECT_EQ(server.RequestCount(), 1u);
  }
}

}  // namespace

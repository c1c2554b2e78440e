// The streaming client's life: its names, its place in the component registry beside the query
// client, its shut-down, and its endpoint with the FIPS and dual-stack switches.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/clients/quarlo-streaming/quarlo_streaming_endpoint_provider.h"
#include "sdk/clients/quarlo/quarlo_client.h"
#include "sdk/clients/quarlo/quarlo_endpoint_provider.h"
#include "sdk/core/utils/component_registry.h"
#include "streaming_test_support.h"
#include "support/http_test_server.h"

namespace {

using quarlo::testing::HttpTestServer;
using quarlo::testing::QuarloStreamingClient;
using Zyl::Client::CoreErrors;

// Checks what surrounds a streaming call: registration, termination and endpoint resolution. Most
// tests make a client through the base fixture, aimed at the scripted loopback server, and use the
// server's request count to tell a call that was refused locally from one that was sent. The
// endpoint table needs no traffic; it feeds the same configuration to the streaming and the query
// providers and expects the same answer from both. Clients are destroyed in the base's TearDown,
// before the server member goes away.
class QuarloStreamingClientTest : public quarlo::testing::StreamingSdkTest {
 protected:
  // Makes a call that must be refused. The three checks together pin the numeric type, the name
  // and the text, so a change to one of them shows up here. An ASSERT that fails leaves only this
  // helper, and the calling test runs on.
  void ExpectNotInitialized(const QuarloStreamingClient& client) {
    const auto outcome = client.GetQueryResultsStream(RequestFor("q"));
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()), 25);
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "NOT_INITIALIZED");
    EXPECT_EQ(outcome.GetError().GetMessage(), "Client is not initialized or already terminated");
  }

  HttpTestServer server;
};

TEST_F(QuarloStreamingClientTest, NamesItselfQuarloStreaming) {
  const QuarloStreamingClient& client = MakeClient(LoopbackConfiguration(server.Url("")));
  EXPECT_STREQ(client.GetServiceClientName(), "QuarloStreaming");
  EXPECT_NE(client.GetUserAgent().find("api/QuarloStreaming"), std::string::npos);
}

TEST_F(QuarloStreamingClientTest, StaysRegisteredWhenTheQueryClientBesideItIsDestroyed) {
  const auto configuration = LoopbackConfiguration(server.Url(""));
  // Both clients have to be alive at once, and the query client has to go first: if its
  // destruction removed the streaming client's registry entry, TerminateAllComponents below would
  // not reach the streaming client and the later call would not be refused.
  auto query = std::make_unique<Zyl::Quarlo::QuarloClient>(StaticKeys(), configuration);
  const QuarloStreamingClient& streaming = MakeClient(configuration);
  query.reset();
  server.Enqueue({200, {}, "{\"ColumnInfo\":[]}\n"});
  ASSERT_TRUE(streaming.GetQueryResultsStream(RequestFor("q")).IsSuccess());

  // What the SDK's shut-down does first: the streaming client is still there to be ended.
  Zyl::Utils::ComponentRegistry::TerminateAllComponents();
  ExpectNotInitialized(streaming);
  // The one request is the successful call made before termination; the refused call added none.
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(QuarloStreamingClientTest, ShutDownRefusesCallsAndASecondShutDownDoesNothing) {
  QuarloStreamingClient& client = MakeClient(LoopbackConfiguration(server.Url("")));
  // The two time-outs differ on purpose, 0 and then -1: the second call meets a client that is
  // already ended and must leave it in the same refused state.
  QuarloStreamingClient::ShutdownSdkClient(&client, 0);
  QuarloStreamingClient::ShutdownSdkClient(&client, -1);
  ExpectNotInitialized(client);
  EXPECT_EQ(server.RequestCount(), 0u);
}

// One row of the resolution table. An empty region or override stands for a setting the user left
// out, and what labels the row in a failure message.
struct EndpointCase {
  const char* what;
  std::string region;
  std::string endpointOverride;
  bool fips;
  bool dualStack;
  std::string expected;  // the URL, or the error's message
};

// Folds both outcomes into one string so that a row needs a single expected value; the "error: "
// prefix keeps a message from being taken for a URL.
std::string Resolve(const Zyl::Endpoint::EndpointProviderBase<>& provider) {
  const auto outcome = provider.ResolveEndpoint({});
  return outcome.IsSuccess() ? outcome.GetResult().GetURL()
                             : "error: " + outcome.GetError().GetMessage();
}

// The driver hands the streaming client an override only when the user set one: with the
// switches on, the rule set then answers with the switched regional host instead of failing.
TEST_F(QuarloStreamingClientTest, ResolvesAsTheQueryClientWithAndWithoutAnOverride) {
  // The rows also fix the order of the checks: with an override and both switches on, the FIPS
  // message wins over the dual-stack one. An override alone is returned unchanged, whatever the
  // region.
  const std::vector<EndpointCase> cases = {
      {"override", "us-east-1", "http://127.0.0.1:444", false, false, "http://127.0.0.1:444"},
      {"override, FIPS", "us-east-1", "http://127.0.0.1:444", true, false,
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {"override, dual-stack", "us-east-1", "http://127.0.0.1:444", false, true,
       "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {"override, both", "us-east-1", "http://127.0.0.1:444", true, true,
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {"region", "us-east-1", "", false, false, "https://quarlo.us-east-1.zylapis.com"},
      {"region, FIPS", "us-east-1", "", true, false, "https://quarlo-fips.us-east-1.zylapis.com"},
      {"region, dual-stack", "us-east-1", "", false, true,
       "https://quarlo.us-east-1.api.zylapis.com"},
      {"region, both", "us-east-1", "", true, true,
       "https://quarlo-fips.us-east-1.api.zylapis.com"},
      {"isolated region, dual-stack", "us-iso-east-1", "", false, true,
       "error: DualStack is enabled but this partition does not support DualStack"},
      {"neither region nor override", "", "", false, false,
       "error: Invalid Configuration: Missing Region"},
  };
  for (const EndpointCase& c : cases) {
    // Configuration and providers are made afresh for each row, so no switch or region carries
    // over from the row before.
    Zyl::Client::ClientConfiguration configuration(true, "legacy", true);
    configuration.region = c.region;
    configuration.endpointOverride = c.endpointOverride;
    configuration.useFIPS = c.fips;
    configuration.useDualStack = c.dualStack;
    Zyl::QuarloStreaming::Endpoint::QuarloStreamingEndpointProvider streaming;
    Zyl::Quarlo::Endpoint::QuarloEndpointProvider query;
    streaming.InitBuiltInParameters(configuration);
    query.InitBuiltInParameters(configuration);
    EXPECT_EQ(Resolve(streaming), c.expected) << c.what;
    EXPECT_EQ(Resolve(query), c.expected) << c.what;
  }
}

TEST_F(QuarloStreamingClientTest, AnEndpointThatCannotBeResolvedFailsTheCallUnsent) {
  auto configuration = LoopbackConfiguration(server.Url(""));
  // The loopback URL is already an override, so turning FIPS on is enough to make the rule set
  // refuse.
  configuration.useFIPS = true;
  const auto outcome = MakeClient(configuration).GetQueryResultsStream(RequestFor("q"));
  ASSERT_FALSE(outcome.IsSuccess());
  // The service's error enum carries core errors by value, hence the cast of the expected
  // constant.
  EXPECT_EQ(outcome.GetError().GetErrorType(),
            static_cast<Zyl::QuarloStreaming::QuarloStreamingErrors>(
                CoreErrors::ENDPOINT_RESOLUTION_FAILURE));
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "CoreErrors::ENDPOINT_RESOLUTION_FAILURE");
  EXPECT_EQ(outcome.GetError().GetMessage(),
            "Invalid Configuration: FIPS and custom endpoint are not supported");
  EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace

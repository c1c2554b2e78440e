// The calling thread's stop signal ends a transfer that waits for its peer at once, not at a
// time-out, and the client goes on with the next request.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/http/curl/curl_http_client.h"
#include "sdk/core/http/curl/curl_test_support.h"
#include "sdk/core/http/request_stop.h"
#include "support/http_test_server.h"
#include "support/silent_listener.h"

namespace {

using Zyl::Client::CoreErrors;
using Zyl::Http::CurlHttpClient;
using Zyl::Http::HttpResponseCode;
using Zyl::Http::ScopedRequestStop;
using Zyl::Http::StopSignal;

class CurlRequestStop : public Zyl::testing::CurlClientTest {};

TEST_F(CurlRequestStop, AStopEndsATransferWaitingForItsPeerAndTheClientGoesOn) {
  quarlo::testing::SilentListener silent;
  quarlo::testing::HttpTestServer server;
  auto config = Config();
  // No limit of the client's own: only the stop can end the wait.
  config.requestTimeoutMs = 0;
  config.totalRequestTimeoutMs = 0;
  config.maxConnections = 1;
  CurlHttpClient client(config);
  StopSignal stop;
  bool called = false;
  std::chrono::steady_clock::time_point stopped;
  std::thread stopper([&] {
    called = silent.WaitForCaller(std::chrono::seconds(30));
    stopped = std::chrono::steady_clock::now();
    stop.Stop();
  });
  std::shared_ptr<Zyl::Http::HttpResponse> response;
  {
    const ScopedRequestStop scope(&stop);
    response =
        client.MakeRequest(Request("http://127.0.0.1:" + std::to_string(silent.port()) + "/"));
  }
  const auto ended = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_TRUE(called);
  // A liveness bound: without the stop the transfer waits for good.
  EXPECT_LT(ended - stopped, std::chrono::seconds(5));
  ASSERT_TRUE(response->HasClientError());
  EXPECT_EQ(response->GetClientErrorType(), CoreErrors::USER_CANCELLED);

  // Outside the stop's scope the same client, on its one handle, answers again.
  auto next = client.MakeRequest(Request(server.Url("/")));
  EXPECT_FALSE(next->HasClientError()) << next->GetClientErrorMessage();
  EXPECT_EQ(next->GetResponseCode(), HttpResponseCode::OK);
}

TEST_F(CurlRequestStop, AStopGivenBeforeTheRequestSendsNothing) {
  quarlo::testing::HttpTestServer server;
  CurlHttpClient client(Config());
  StopSignal stop;
  stop.Stop();
  const ScopedRequestStop scope(&stop);
  auto response = client.MakeRequest(Request(server.Url("/")));
  ASSERT_TRUE(response->HasClientError());
  EXPECT_EQ(response->GetClientErrorType(), CoreErrors::USER_CANCELLED);
  EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace

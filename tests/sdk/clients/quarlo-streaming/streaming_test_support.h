#pragma once
// The SDK started for one test, and streaming clients configured for the loopback servers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/clients/quarlo-streaming/model/get_query_results_stream_request.h"
#include "sdk/clients/quarlo-streaming/quarlo_streaming_client.h"
#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/zyl_api.h"

namespace quarlo::testing {

using Zyl::QuarloStreaming::QuarloStreamingClient;
using Zyl::QuarloStreaming::Model::GetQueryResultsStreamRequest;

// Everything between InitAPI and ShutdownAPI; clients made here end before the SDK does.
class StreamingSdkTest : public ::testing::Test {
 protected:
  void SetUp() override { Zyl::InitAPI(options_); }
  void TearDown() override {
    clients_.clear();
    Zyl::ShutdownAPI(options_);
  }

  // A configuration for the loopback: a full URL override (scheme, host and port), no profile
  // settings, two quick retries.
  static Zyl::Client::ClientConfiguration LoopbackConfiguration(
      const std::string& endpointOverride) {
    Zyl::Client::ClientConfiguration configuration(true, "legacy", true);
    configuration.region = "us-east-1";
    configuration.endpointOverride = endpointOverride;
    configuration.retryStrategy = std::make_shared<Zyl::Client::DefaultRetryStrategy>(2, 1);
    configuration.httpVersion = Zyl::Client::HttpVersion::HTTP_1_1;
    configuration.connectTimeoutMs = 2000;
    configuration.requestTimeoutMs = 5000;
    return configuration;
  }

  static std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> StaticKeys(
      const std::string& keyId = "AKIDSTREAMING", const std::string& secret = "streaming-secret") {
    return std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(
        Zyl::Auth::ZYLCredentials(keyId, secret));
  }

  QuarloStreamingClient& MakeClient(
      const Zyl::Client::ClientConfiguration& configuration,
      std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> keys = StaticKeys()) {
    clients_.push_back(std::make_unique<QuarloStreamingClient>(keys, configuration));
    return *clients_.back();
  }

  static GetQueryResultsStreamRequest RequestFor(const std::string& queryExecutionId) {
    GetQueryResultsStreamRequest request;
    request.SetQueryExecutionId(queryExecutionId);
    return request;
  }

  Zyl::StartupOptions options_;
  std::vector<std::unique_ptr<QuarloStreamingClient>> clients_;
};

}  // namespace quarlo::testing

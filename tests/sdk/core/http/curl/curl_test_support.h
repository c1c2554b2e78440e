#pragma once
// What the libcurl client tests share: libcurl set up once per test program, a configuration
// for loopback servers, request building and reading a response body back.

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/http/curl/curl_http_client.h"
#include "sdk/core/http/http_response.h"
#include "sdk/core/http/standard/standard_http_request.h"

namespace Zyl::testing {

class CurlClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Http::CurlHttpClient::InitGlobalState(); }
  static void TearDownTestSuite() { Http::CurlHttpClient::CleanupGlobalState(); }

  // No instance-metadata look-up, HTTP/1.1. The connection time-out also bounds the TLS
  // handshake, which a loaded machine can stretch past a few seconds: a ceiling, not a measure.
  static Client::ClientConfiguration Config() {
    Client::ClientConfiguration config(true, "legacy", true);
    config.httpVersion = Client::HttpVersion::HTTP_1_1;
    config.connectTimeoutMs = 30000;
    config.maxConnections = 2;
    return config;
  }

  static std::shared_ptr<Http::Standard::StandardHttpRequest> Request(
      const std::string& url, Http::HttpMethod method = Http::HttpMethod::HTTP_GET) {
    return std::make_shared<Http::Standard::StandardHttpRequest>(Http::URI(url), method);
  }

  static void SetBody(Http::HttpRequest& request, const std::string& body) {
    request.AddContentBody(std::make_shared<std::stringstream>(body));
    request.SetHeaderValue("content-length", std::to_string(body.size()));
  }

  static std::string BodyOf(Http::HttpResponse& response) {
    std::iostream& body = response.GetResponseBody();
    body.clear();
    body.seekg(0);
    return std::string(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
  }

  bool Logged(const std::string& text) {
    for (const auto& line : log_.Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  ScopedCapturingLog log_{Utils::Logging::LogLevel::Trace};
};

}  // namespace Zyl::testing

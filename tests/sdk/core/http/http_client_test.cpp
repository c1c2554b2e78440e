#include "sdk/core/http/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/http/curl/curl_http_client.h"
#include "sdk/core/http/http_client_factory.h"
#include "sdk/core/http/standard/standard_http_request.h"
#include "sdk/core/startup_steps.h"
#include "sdk/core/zyl_api.h"

namespace {

using namespace Zyl::Http;

class RecordingFactory : public HttpClientFactory {
 public:
  std::shared_ptr<HttpClient> CreateHttpClient(
      const Zyl::Client::ClientConfiguration&) const override {
    return nullptr;
  }
  std::shared_ptr<HttpRequest> CreateHttpRequest(const URI& uri, HttpMethod method,
                                                 const Zyl::IOStreamFactory&) const override {
    return std::make_shared<Standard::StandardHttpRequest>(uri, method);
  }
  std::shared_ptr<HttpRequest> CreateHttpRequest(const std::string& uri, HttpMethod method,
                                                 const Zyl::IOStreamFactory& f) const override {
    return CreateHttpRequest(URI(uri), method, f);
  }
  void InitStaticState() override { events->push_back("init"); }
  void CleanupStaticState() override { events->push_back("cleanup"); }

  std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
};

Zyl::Client::ClientConfiguration LocalConfiguration() {
  return Zyl::Client::ClientConfiguration(true, "legacy", true);
}

TEST(HttpClientFactory, InitHttpKeepsTheFactoryInForceAndStartsItEveryTime) {
  auto factory = std::make_shared<RecordingFactory>();
  SetHttpClientFactory(factory);
  EXPECT_TRUE(factory->events->empty());  // installing does not start it
  InitHttp();
  InitHttp();
  EXPECT_EQ(*factory->events, (std::vector<std::string>{"init", "init"}));
  EXPECT_NE(CreateHttpRequest("http://host/x", HttpMethod::HTTP_GET, {}), nullptr);

  CleanupHttp();
  EXPECT_EQ(factory->events->back(), "cleanup");
  // Nothing is in force any more: no request, no crash.
  EXPECT_EQ(CreateHttpRequest("http://host/x", HttpMethod::HTTP_GET, {}), nullptr);
  CleanupHttp();
  EXPECT_EQ(factory->events->size(), 3u);
}

TEST(HttpClientFactory, ReplacingTheFactoryStopsTheOldOneAndRemakesTheMetadataClient) {
  std::vector<std::string> metadata;
  bool exists = true;
  SetInstanceMetadataClientHooks({[&] { return exists; }, [&] { metadata.push_back("init"); },
                                  [&] { metadata.push_back("cleanup"); }});
  auto first = std::make_shared<RecordingFactory>();
  auto second = std::make_shared<RecordingFactory>();
  SetHttpClientFactory(first);  // nothing in force yet: only the metadata client is remade
  EXPECT_EQ(metadata, (std::vector<std::string>{"init"}));
  SetHttpClientFactory(second);
  EXPECT_EQ(metadata, (std::vector<std::string>{"init", "cleanup", "init"}));
  EXPECT_EQ(*first->events, (std::vector<std::string>{"cleanup"}));
  EXPECT_TRUE(second->events->empty());

  exists = false;
  CleanupHttp();
  EXPECT_EQ(metadata.back(), "cleanup");
  EXPECT_EQ(*second->events, (std::vector<std::string>{"cleanup"}));
  SetInstanceMetadataClientHooks({});
}

TEST(HttpClientFactory, DefaultFactoryMakesCurlClientsAndStandardRequests) {
  Zyl::testing::ScopedCapturingLog log;
  InitHttp();
  std::shared_ptr<HttpRequest> request =
      CreateHttpRequest("https://host/a?b=c", HttpMethod::HTTP_POST, {});
  ASSERT_NE(dynamic_cast<Standard::StandardHttpRequest*>(request.get()), nullptr);
  EXPECT_EQ(request->GetUri().GetPathSegments(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(request->GetUri().GetQueryString(), "?b=c");
  EXPECT_EQ(request->GetHeaderValue("host"), "host");
  EXPECT_EQ(request->GetMethod(), HttpMethod::HTTP_POST);

  std::shared_ptr<HttpClient> client = CreateHttpClient(LocalConfiguration());
  EXPECT_NE(dynamic_cast<CurlHttpClient*>(client.get()), nullptr);
  EXPECT_TRUE(client->SupportsChunkedTransferEncoding());
  client.reset();

  // A second start does not set libcurl up again.
  InitHttp();
  EXPECT_EQ(log.CountLines("Initializing Curl library with version: "), 1);
  EXPECT_EQ(log.CountLines("Initializing Http Static State"), 2);
  CleanupHttp();
  EXPECT_EQ(log.CountLines("Cleanup Curl Http Client"), 1);
}

TEST(HttpClientFactory, NoClientFromTheFactoryIsLoggedAsFatal) {
  Zyl::testing::ScopedCapturingLog log;
  SetHttpClientFactory(std::make_shared<RecordingFactory>());
  EXPECT_EQ(CreateHttpClient(LocalConfiguration()), nullptr);
  EXPECT_EQ(log.CountLines("[FATAL]"), 1);
  EXPECT_EQ(log.CountLines("Initializing Http Client failed!"), 1);
  CleanupHttp();
}

TEST(HttpClientFactory, SdkStartUpSetsLibcurlUpUnlessTheHostDoesIt) {
  for (bool initCurl : {true, false}) {
    Zyl::testing::ScopedCapturingLog log;
    Zyl::StartupOptions options;
    EXPECT_TRUE(options.initCurlGlobally);  // by default, start-up does it
    options.initCurlGlobally = initCurl;
    auto installed = std::make_shared<RecordingFactory>();
    options.makeHttpClientFactory = [&] { return installed; };
    Zyl::InitAPI(options);
    EXPECT_EQ(GetInitCleanupCurlFlag(), initCurl);
    EXPECT_EQ(*installed->events, (std::vector<std::string>{"init"}));
    Zyl::ShutdownAPI(options);
    EXPECT_EQ(installed->events->back(), "cleanup");
    EXPECT_EQ(CreateHttpRequest("http://host/x", HttpMethod::HTTP_GET, {}), nullptr);
  }
}

class Client : public HttpClient {
 public:
  std::shared_ptr<HttpResponse> MakeRequest(const std::shared_ptr<HttpRequest>&,
                                            Zyl::Utils::RateLimiter*,
                                            Zyl::Utils::RateLimiter*) override {
    return nullptr;
  }
};

TEST(HttpClientBase, ContinueRequestAsksTheRequestsHandler) {
  Client client;
  Standard::StandardHttpRequest request(URI("http://host/"), HttpMethod::HTTP_GET);
  EXPECT_TRUE(client.ContinueRequest(request));
  request.SetContinueRequestHandler([](const HttpRequest*) { return false; });
  EXPECT_FALSE(client.ContinueRequest(request));
  const HttpRequest* asked = nullptr;
  request.SetContinueRequestHandler([&](const HttpRequest* r) {
    asked = r;
    return true;
  });
  EXPECT_TRUE(client.ContinueRequest(request));
  EXPECT_EQ(asked, &request);
}

TEST(HttpClientBase, RetryRequestSleepWaitsTheWholeTime) {
  Client client;
  using Clock = std::chrono::steady_clock;
  auto started = Clock::now();
  client.RetryRequestSleep(0);
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(50));
  started = Clock::now();
  client.RetryRequestSleep(250);
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(250));
}

}  // namespace

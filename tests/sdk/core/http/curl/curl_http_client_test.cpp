/*
 * Runs the libcurl client against loopback servers and compares three views of a transfer: the
 * response the caller gets, the request the server recorded and the lines the client logged. The
 * usual path is to queue an answer, build a configuration and a client from it, call MakeRequest,
 * then read the server's records. Covered are streaming, headers, methods and bodies, rate
 * limiting, proxies, redirects, cancellation, failures and concurrent use. The fixture sets up
 * libcurl's global state before the first client and captures the log at Trace level, on which the
 * tests for hidden secrets depend.
 */
#include "sdk/core/http/curl/curl_http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/http/curl/curl_request_options.h"
#include "sdk/core/http/curl/curl_test_support.h"
#include "sdk/core/scoped_environment.h"
#include "sdk/core/utils/memory/zyl_memory.h"
#include "sdk/core/utils/rate_limiter.h"
#include "sdk/core/utils/stream/default_underlying_stream.h"
#include "support/http_test_server.h"
#include "support/raw_http_test_server.h"

namespace {

using quarlo::testing::HttpTestServer;
using quarlo::testing::RawAction;
using quarlo::testing::RawHttpTestServer;
using quarlo::testing::RawResponse;
using quarlo::testing::RecordedRequest;
using Zyl::Client::CoreErrors;
using Zyl::Client::FollowRedirectsPolicy;
using Zyl::Http::CurlHttpClient;
using Zyl::Http::HttpMethod;
using Zyl::Http::HttpResponseCode;

// Adds up what the client pays and never delays it, so a test can compare the exact byte count
// with what went over the wire.
class CountingLimiter : public Zyl::Utils::RateLimiter {
 public:
  void Pay(int64_t cost) override { paid += cost; }
  std::atomic<int64_t> paid{0};
};

class CurlHttpClientTest : public Zyl::testing::CurlClientTest {};

TEST_F(CurlHttpClientTest, ResponseStreamsIntoTheCallersStreamWithItsFirstHeaderValues) {
  HttpTestServer server;
  server.Enqueue({200,
                  {{"Content-Type", "application/json"},
                   {"X-Repeated", "first"},
                   {"X-Repeated", "second"},
                   {"Date", "Mon, 01 Jan 2024 10:00:00 GMT"}},
                  R"({"rows":[1,2,3]})"});
  CurlHttpClient client(Config());
  auto request = Request(server.Url("/query?page=2"));
  request->SetHeaderValue("x-qor-content-sha256", "UNSIGNED-PAYLOAD");
  // Kept only to compare addresses after the transfer: the response body must be this very object.
  std::iostream* callerStream = nullptr;
  request->SetResponseStreamFactory([&] {
    callerStream = Zyl::New<Zyl::Utils::Stream::DefaultUnderlyingStream>("test");
    return callerStream;
  });
  // Summed over calls because a body may arrive in several pieces. The total is the body's length:
  // `{"rows":` is 8 bytes, `[1,2,3]` is 7 and the closing brace 1, which makes 16.
  long long announced = 0;
  request->SetDataReceivedEventHandler([&](const Zyl::Http::HttpRequest*, Zyl::Http::HttpResponse*,
                                           long long n) { announced += n; });

  auto response = client.MakeRequest(request);

  ASSERT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
  EXPECT_EQ(response->GetResponseCode(), HttpResponseCode::OK);
  EXPECT_EQ(&response->GetResponseBody(), callerStream);  // written there, not copied later
  EXPECT_EQ(BodyOf(*response), R"({"rows":[1,2,3]})");
  EXPECT_EQ(announced, 16);
  // The server sent this name twice and in other capitals: look-up ignores case, and the first
  // value wins over the later "second".
  EXPECT_EQ(response->GetHeader("x-repeated"), "first");
  EXPECT_EQ(response->GetHeader("date"), "Mon, 01 Jan 2024 10:00:00 GMT");
  EXPECT_EQ(response->GetContentType(), "application/json");
  EXPECT_EQ(request->GetResolvedRemoteHost(), "127.0.0.1");
  // Only the presence of each metric is checked, not its value. SslLatency is recorded even though
  // this plain HTTP request has no TLS handshake.
  for (const char* metric : {"DnsLatency", "ConnectLatency", "SslLatency", "DownloadSpeed",
                             "Throughput", "UploadSpeed", "RequestLatency"}) {
    EXPECT_EQ(request->GetRequestMetrics().count(metric), 1u) << metric;
  }

  const std::vector<RecordedRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/query?page=2");
  EXPECT_EQ(seen[0].Header("x-qor-content-sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(seen[0].Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  // The headers libcurl would add by itself stay out.
  for (const char* absent : {"Content-Type", "Content-Length", "Transfer-Encoding", "Expect"}) {
    EXPECT_FALSE(seen[0].HasHeader(absent)) << absent;
  }
}

TEST(CurlHeaderLines, RequestHeadersThenRemovalsOfLibcurlsOwn) {
  // The host header comes from the URL without being set here. A header line with nothing after
  // the colon tells libcurl to leave out the header it would add itself, so the last three
  // expected entries are removals, not headers to send.
  Zyl::Http::Standard::StandardHttpRequest request(Zyl::Http::URI("https://host/"),
                                                   HttpMethod::HTTP_GET);
  request.SetHeaderValue("x-qor-content-sha256", "abc");
  EXPECT_EQ(Zyl::Http::CurlHeaderLines(request, false),
            (std::vector<std::string>{"host: host", "x-qor-content-sha256: abc",
                                      "transfer-encoding:", "content-length:", "content-type:"}));
  request.SetHeaderValue("content-type", "text/plain");
  // An empty value needs the form `x-empty;`, as libcurl would read `x-empty:` as a removal.
  // Setting content-type also drops its removal line, which would otherwise contradict the
  // request's own header, and the `true` below adds the removal of Expect.
  request.SetHeaderValue("x-empty", "");
  EXPECT_EQ(Zyl::Http::CurlHeaderLines(request, true),
            (std::vector<std::string>{"content-type: text/plain", "host: host", "x-empty;",
                                      "x-qor-content-sha256: abc",
                                      "transfer-encoding:", "content-length:", "Expect:"}));
}

TEST_F(CurlHttpClientTest, MethodsGoOutAsTheirBodiesRequire) {
  struct Case {
    HttpMethod method;
    const char* contentLength;  // null: no header
    const char* body;           // null: no body stream
    bool disableExpect;
    const char* wireMethod;
    const char* wireBody;
    bool wireExpect;
  };
  // The length and the body vary separately: a POST or PUT without a body still announces "0",
  // while PATCH, DELETE and HEAD without one announce nothing. The two POSTs of "abc" differ only
  // in disableExpect, and only the first goes out with an Expect header.
  const Case cases[] = {
      {HttpMethod::HTTP_POST, "0", nullptr, false, "POST", "", false},
      {HttpMethod::HTTP_PUT, "0", nullptr, false, "PUT", "", false},
      {HttpMethod::HTTP_POST, "3", "abc", false, "POST", "abc", true},
      {HttpMethod::HTTP_POST, "3", "abc", true, "POST", "abc", false},
      {HttpMethod::HTTP_PUT, "5", "hello", true, "PUT", "hello", false},
      {HttpMethod::HTTP_PATCH, nullptr, nullptr, false, "PATCH", "", false},
      {HttpMethod::HTTP_PATCH, "4", "data", true, "PATCH", "data", false},
      {HttpMethod::HTTP_DELETE, nullptr, nullptr, false, "DELETE", "", false},
      {HttpMethod::HTTP_HEAD, nullptr, nullptr, false, "HEAD", "", false},
  };
  // A server that reads a body only when the request announces one, as HTTP/1.1 has it.
  RawHttpTestServer server;
  for (const Case& c : cases) {
    const std::string label = std::string(c.wireMethod) + " " + (c.body ? c.body : "-") +
                              (c.disableExpect ? " no-expect" : "");
    // A HEAD answer announces a length but carries no body; that is no error.
    server.Enqueue(
        RawAction::Reply(c.method == HttpMethod::HTTP_HEAD
                             ? RawResponse(200, {{"Content-Length", "6"}}, "")
                             : RawResponse(200, {{"Content-Type", "text/plain"}}, "answer")));
    auto config = Config();
    config.disableExpectHeader = c.disableExpect;
    CurlHttpClient client(config);
    auto request = Request(server.Url("/m"), c.method);
    // Stream and length are set apart instead of through SetBody, because some cases need a length
    // without a stream.
    if (c.body != nullptr) request->AddContentBody(std::make_shared<std::stringstream>(c.body));
    if (c.contentLength != nullptr) request->SetHeaderValue("content-length", c.contentLength);
    // The server outlives the loop and its record keeps growing, so each case checks for exactly
    // one request more than before.
    const size_t before = server.Requests().size();

    auto response = client.MakeRequest(request);

    EXPECT_FALSE(response->HasClientError()) << label << ": " << response->GetClientErrorMessage();
    EXPECT_EQ(response->GetResponseCode(), HttpResponseCode::OK) << label;
    EXPECT_EQ(BodyOf(*response), c.method == HttpMethod::HTTP_HEAD ? "" : "answer") << label;
    ASSERT_EQ(server.Requests().size(), before + 1) << label;
    const RecordedRequest seen = server.Requests().back();
    EXPECT_EQ(seen.method, c.wireMethod) << label;
    EXPECT_EQ(seen.body, c.wireBody) << label;
    EXPECT_EQ(seen.HasHeader("Expect"), c.wireExpect) << label;
    EXPECT_EQ(seen.Header("Content-Length"), c.contentLength ? c.contentLength : "") << label;
    // Left to itself, libcurl adds a form content type to a POST; the client must suppress it when
    // the request names none.
    EXPECT_FALSE(seen.HasHeader("Content-Type")) << label;
    EXPECT_FALSE(seen.HasHeader("Transfer-Encoding")) << label;
  }
}

TEST_F(CurlHttpClientTest, UploadPaysTheRateLimitersAndReportsSentBytes) {
  HttpTestServer server;
  server.Enqueue({200, {}, "hello"});
  CurlHttpClient client(Config());
  auto request = Request(server.Url("/up"), HttpMethod::HTTP_POST);
  SetBody(*request, "abc");
  long long sent = 0;
  request->SetDataSentEventHandler([&](const Zyl::Http::HttpRequest*, long long n) { sent += n; });
  // Read after SetBody, which adds the content-length header, so that header is part of the size.
  // The write limiter must then be charged this amount plus the 3 body bytes, and the read limiter
  // just the 5 bytes of "hello".
  const int64_t headerBytes = request->GetSize();
  CountingLimiter readLimiter;
  CountingLimiter writeLimiter;

  auto response = client.MakeRequest(request, &readLimiter, &writeLimiter);

  ASSERT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
  EXPECT_EQ(sent, 3);
  EXPECT_EQ(writeLimiter.paid, headerBytes + 3);
  EXPECT_EQ(readLimiter.paid, 5);
}

TEST_F(CurlHttpClientTest, ProxyFromTheEnvironmentOnlyWhenAllowed) {
  HttpTestServer target;
  HttpTestServer proxy;
  Zyl::testing::ScopedEnvironment environment(
      {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "https_proxy", "HTTPS_PROXY"});
  environment.Set("http_proxy", proxy.Url(""));
  // The environment stays the same for both passes and only the setting changes. The first request
  // must reach the target and the second the proxy, which answers by itself, so each server ends
  // with a count of one.
  for (bool allowed : {false, true}) {
    auto config = Config();
    config.useSystemProxy = allowed;
    CurlHttpClient client(config);
    auto response = client.MakeRequest(Request(target.Url("/direct")));
    EXPECT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
  }
  ASSERT_EQ(target.RequestCount(), 1u);
  ASSERT_EQ(proxy.RequestCount(), 1u);
  // A plain HTTP request to a proxy carries the absolute URL, not just the path, which shows that
  // the client knew it was talking to a proxy.
  EXPECT_EQ(proxy.Requests()[0].target, target.Url("/direct"));
}

TEST_F(CurlHttpClientTest, ConfiguredProxyGetsCredentialsThatTheLogNeverShows) {
  HttpTestServer target;
  HttpTestServer proxy;
  auto config = Config();
  config.proxyHost = "127.0.0.1";
  config.proxyPort = static_cast<uint32_t>(proxy.port());
  config.proxyUserName = "user";
  config.proxyPassword = "pa55";
  {
    CurlHttpClient client(config);
    EXPECT_FALSE(client.MakeRequest(Request(target.Url("/via")))->HasClientError());
  }
  // The target's own address is now on the exception list, so the second client must go around the
  // proxy although the proxy is still configured.
  config.nonProxyHosts = {"localhost", "127.0.0.1"};
  {
    CurlHttpClient client(config);
    EXPECT_FALSE(client.MakeRequest(Request(target.Url("/around")))->HasClientError());
  }
  ASSERT_EQ(proxy.RequestCount(), 1u);
  const RecordedRequest viaProxy = proxy.Requests()[0];
  EXPECT_EQ(viaProxy.target, target.Url("/via"));
  const std::string credentials = "dXNlcjpwYTU1";  // user:pa55
  EXPECT_EQ(viaProxy.Header("Proxy-Authorization"), "Basic " + credentials);
  ASSERT_EQ(target.RequestCount(), 1u);
  EXPECT_EQ(target.Requests()[0].target, "/around");

  // Shows that the header was logged at all; without this, the loop below would also pass if the
  // log had left the header out altogether. The loop looks for the password both in its encoded
  // form and in plain text.
  EXPECT_TRUE(Logged("Proxy-Authorization:"));
  for (const auto& line : log_.Lines()) {
    EXPECT_EQ(line.find(credentials), std::string::npos) << line;
    EXPECT_EQ(line.find("pa55"), std::string::npos) << line;
  }
}

TEST_F(CurlHttpClientTest, SignedRequestsNeverFollowRedirects) {
  struct Case {
    const char* label;
    FollowRedirectsPolicy policy;
    const char* region;
    const char* signedHeader;  // null: not signed by header
    const char* query;
    bool followed;
  };
  // An authorization header, a security token header or a signature in the query each stop
  // redirects even under ALWAYS. Unsigned requests go by the policy, and DEFAULT follows except in
  // the region "zyl-global".
  const Case cases[] = {
      {"unsigned, always", FollowRedirectsPolicy::ALWAYS, "us-east-1", nullptr, "", true},
      {"unsigned, default", FollowRedirectsPolicy::DEFAULT, "us-east-1", nullptr, "", true},
      {"unsigned, default, global", FollowRedirectsPolicy::DEFAULT, "zyl-global", nullptr, "",
       false},
      {"unsigned, never", FollowRedirectsPolicy::NEVER, "us-east-1", nullptr, "", false},
      {"authorization", FollowRedirectsPolicy::ALWAYS, "us-east-1", "authorization", "", false},
      {"session token", FollowRedirectsPolicy::ALWAYS, "us-east-1", "x-qor-security-token", "",
       false},
      {"presigned", FollowRedirectsPolicy::ALWAYS, "us-east-1", nullptr, "?X-Qor-Signature=abc",
       false},
  };
  for (const Case& c : cases) {
    HttpTestServer server;
    // Location points back to the same server, so a followed redirect shows up as a second
    // request. Only the 302 is queued; the second request gets the server's default answer, which
    // is why OK is expected there.
    server.Enqueue({302, {{"Location", server.Url("/elsewhere")}}, ""});
    auto config = Config();
    config.followRedirects = c.policy;
    config.region = c.region;
    CurlHttpClient client(config);
    auto request = Request(server.Url(std::string("/start") + c.query));
    if (c.signedHeader != nullptr) request->SetHeaderValue(c.signedHeader, "secret");

    auto response = client.MakeRequest(request);

    EXPECT_FALSE(response->HasClientError()) << c.label;
    EXPECT_EQ(response->GetResponseCode(),
              c.followed ? HttpResponseCode::OK : HttpResponseCode::FOUND)
        << c.label;
    EXPECT_EQ(server.RequestCount(), c.followed ? 2u : 1u) << c.label;
  }
}

TEST_F(CurlHttpClientTest, LogShowsNoSignatureTokenOrAuthorizationValue) {
  HttpTestServer server;
  CurlHttpClient client(Config());
  // Four distinct secrets, two in the query and two in headers, so that a failure names the one
  // that got into the log.
  auto request = Request(
      server.Url("/q?X-Qor-Signature=sig-secret&X-Qor-Security-Token=url-token-secret&page=1"));
  request->SetHeaderValue("authorization", "QOR4-HMAC-SHA256 Signature=auth-secret");
  request->SetHeaderValue("x-qor-security-token", "session-secret");

  EXPECT_FALSE(client.MakeRequest(request)->HasClientError());

  const RecordedRequest seen = server.Requests().at(0);
  EXPECT_EQ(seen.Header("x-qor-security-token"), "session-secret");  // sent, only not logged
  // The log must still be of use: the harmless parameter, the name of the signature parameter and
  // the request line all remain, and only the secret values are gone.
  EXPECT_TRUE(Logged("page=1"));
  EXPECT_TRUE(Logged("X-Qor-Signature="));
  EXPECT_TRUE(Logged("(HeaderOut) GET /q?"));
  for (const auto& line : log_.Lines()) {
    for (const char* secret : {"sig-secret", "url-token-secret", "auth-secret", "session-secret"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(CurlHttpClientTest, ContinueHandlerSayingNoCancelsTheTransfer) {
  HttpTestServer server;
  // 1 << 20 is 1048576 bytes, too much for one libcurl write callback, so the handler is asked
  // again while the download is still running.
  server.SetDefaultResponse({200, {}, std::string(1 << 20, 'x')});
  struct Case {
    const char* label;
    HttpMethod method;
    int allowedCalls;  // the handler says yes this many times, then no
  };
  for (const Case& c :
       {Case{"download", HttpMethod::HTTP_GET, 3}, Case{"upload", HttpMethod::HTTP_PUT, 1}}) {
    CurlHttpClient client(Config());
    auto request = Request(server.Url("/big"), c.method);
    if (c.method == HttpMethod::HTTP_PUT) SetBody(*request, std::string(100000, 'u'));
    // The count sits behind a shared_ptr so that copies of the handler go on from the same number.
    // With allowedCalls 3, the calls see 0, 1 and 2 and say yes; the fourth sees 3 and says no.
    auto calls = std::make_shared<int>(0);
    request->SetContinueRequestHandler(
        [calls, c](const Zyl::Http::HttpRequest*) { return (*calls)++ < c.allowedCalls; });

    auto response = client.MakeRequest(request);

    ASSERT_TRUE(response->HasClientError()) << c.label;
    EXPECT_EQ(response->GetClientErrorType(), CoreErrors::USER_CANCELLED) << c.label;
    EXPECT_EQ(response->GetClientErrorMessage(), "Request cancelled by user's continuation handler")
        << c.label;
    // The part received before the cancellation may stay in the body, but it must be shorter than
    // the full answer.
    EXPECT_LT(BodyOf(*response).size(), size_t{1} << 20) << c.label;
  }
}

TEST_F(CurlHttpClientTest, NoHandleMeansTheRequestWasNotMade) {
  HttpTestServer server;
  // The maker never yields a handle, so the request must fail before any connection. That is
  // reported through the response code alone, without a client error.
  CurlHttpClient client(Config(), [] { return static_cast<CURL*>(nullptr); });
  auto response = client.MakeRequest(Request(server.Url("/")));
  EXPECT_EQ(response->GetResponseCode(), HttpResponseCode::REQUEST_NOT_MADE);
  EXPECT_FALSE(response->HasClientError());
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(CurlHttpClientTest, BrokenResponseStreamIsAnInternalFailure) {
  HttpTestServer server;
  server.Enqueue({200, {}, "body"});
  CurlHttpClient client(Config());
  auto request = Request(server.Url("/"));
  request->SetResponseStreamFactory([] {
    auto* stream = Zyl::New<Zyl::Utils::Stream::DefaultUnderlyingStream>("test");
    // The stream is broken before the first byte arrives, so the server's good 200 answer cannot
    // be stored. The caller must see a client error and not a success with an empty body.
    stream->setstate(std::ios::badbit);
    return stream;
  });
  auto response = client.MakeRequest(request);
  EXPECT_EQ(response->GetClientErrorType(), CoreErrors::INTERNAL_FAILURE);
  EXPECT_EQ(response->GetClientErrorMessage(), "Failed to flush response stream (eof: 0, bad: 1)");
  EXPECT_TRUE(Logged("Response output stream in bad state (eof: 0, bad: 1)"));
}

TEST_F(CurlHttpClientTest, ConcurrentCallersShareThePool) {
  HttpTestServer server;
  server.SetDefaultResponse({200, {}, "ok"});
  auto config = Config();
  // Six callers share two connections, so some have to wait for a handle; waiting must not turn
  // into a failed request.
  config.maxConnections = 2;
  CurlHttpClient client(config);
  std::vector<std::future<int>> callers;
  for (int t = 0; t < 6; ++t) {
    callers.push_back(std::async(std::launch::async, [&] {
      // Each thread counts its own good answers and hands the number back through its future, so
      // the checks run on the main thread. get() also waits for the callers to finish, which makes
      // the final count of 6 * 5 = 30 requests complete.
      int good = 0;
      for (int i = 0; i < 5; ++i) {
        auto response = client.MakeRequest(Request(server.Url("/c")));
        good += !response->HasClientError() && BodyOf(*response) == "ok" ? 1 : 0;
      }
      return good;
    }));
  }
  for (auto& caller : callers) EXPECT_EQ(caller.get(), 5);
  EXPECT_EQ(server.RequestCount(), 30u);
}

}  // namespace

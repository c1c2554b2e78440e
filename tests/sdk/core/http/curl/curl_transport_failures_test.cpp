// Broken exchanges come back as retryable network errors, never as a short success; TLS
// verification accepts exactly the configured authority.

#include <gtest/gtest.h>

#include <string>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/http/curl/curl_http_client.h"
#include "sdk/core/http/curl/curl_test_support.h"
#include "sdk/core/http/curl/transfer_failure_text.h"
#include "support/handshake_reset_listener.h"
#include "support/http_test_server.h"
#include "support/raw_http_test_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace {

using quarlo::testing::HttpTestServer;
using quarlo::testing::RawAction;
using quarlo::testing::RawHttpTestServer;
using quarlo::testing::RawResponse;
using Zyl::Client::CoreErrors;
using Zyl::Http::CurlHttpClient;
using Zyl::Http::HttpResponseCode;

class CurlTransportFailures : public Zyl::testing::CurlClientTest {
 protected:
  // The message libcurl's error gives for a curl code.
  static std::string CurlMessage(CURLcode code) {
    return "curlCode: " + std::to_string(code) + ", " + curl_easy_strerror(code);
  }
};

TEST_F(CurlTransportFailures, RefusedConnectionReplacesTheHandle) {
  HttpTestServer server;
  auto config = Config();
  config.maxConnections = 1;
  CurlHttpClient client(config);
  const std::string endpoint =
      "http://127.0.0.1:" + std::to_string(quarlo::testing::UnusedLoopbackPort());

  auto response = client.MakeRequest(Request(endpoint + "/results?X-Qor-Signature=s3cr3t"));

  ASSERT_TRUE(response->HasClientError());
  EXPECT_EQ(response->GetClientErrorType(), CoreErrors::NETWORK_CONNECTION);
  // The address tried is named, its path and query (which may carry a signature) are not.
  EXPECT_EQ(response->GetClientErrorMessage(),
            CurlMessage(CURLE_COULDNT_CONNECT) + " while connecting to " + endpoint);
  EXPECT_EQ(response->GetClientErrorMessage().rfind("curlCode: 7, ", 0), 0u);
  EXPECT_EQ(response->GetResponseCode(), HttpResponseCode::REQUEST_NOT_MADE);
  EXPECT_TRUE(Logged("Created replacement handle and released to pool: "));
  // The only handle of the pool is the replacement, and it works.
  auto next = client.MakeRequest(Request(server.Url("/")));
  EXPECT_FALSE(next->HasClientError()) << next->GetClientErrorMessage();
  EXPECT_EQ(next->GetResponseCode(), HttpResponseCode::OK);
}

TEST_F(CurlTransportFailures, BrokenResponsesAreNetworkErrorsNotShortSuccesses) {
  const std::string promisesHundred = RawResponse(200, {{"Content-Length", "100"}}, "0123456789");
  struct Case {
    const char* label;
    RawAction action;
    int32_t totalTimeoutMs;
    uint32_t requestTimeoutMs;
    CURLcode code;
    const char* phase;        // where the exchange was, before the endpoint's address
    HttpResponseCode status;  // an answer cut off after its status line keeps it
  };
  const char* exchange = " in the exchange with ";
  const char* waiting = " while waiting for an answer from ";
  const Case cases[] = {
      {"reset in the body", RawAction::ResetAfter(promisesHundred), 0, 0, CURLE_RECV_ERROR,
       exchange, HttpResponseCode::OK},
      {"truncated body", RawAction::CloseAfter(promisesHundred), 0, 0, CURLE_PARTIAL_FILE, exchange,
       HttpResponseCode::OK},
      // The limit also bounds the good exchange before it: wide enough for a busy machine.
      {"stall in the body", RawAction::StallAfter(promisesHundred), 1500, 0,
       CURLE_OPERATION_TIMEDOUT, waiting, HttpResponseCode::OK},
      {"stall before the status", RawAction::StallAfter(""), 1500, 0, CURLE_OPERATION_TIMEDOUT,
       waiting, HttpResponseCode::REQUEST_NOT_MADE},
      // libcurl averages the speed over several seconds: a silent server shows it soonest.
      {"silence below the low-speed limit", RawAction::StallAfter(""), 0, 500,
       CURLE_OPERATION_TIMEDOUT, waiting, HttpResponseCode::REQUEST_NOT_MADE},
  };
  for (const Case& c : cases) {
    RawHttpTestServer server;
    // A good exchange first: the broken one then runs on a handle that was reset and set up
    // again, over the kept connection.
    server.Enqueue(RawAction::Reply(RawResponse(200, {}, "warm")));
    server.Enqueue(c.action);
    auto config = Config();
    config.maxConnections = 1;
    config.totalRequestTimeoutMs = c.totalTimeoutMs;
    config.requestTimeoutMs = c.requestTimeoutMs;
    CurlHttpClient client(config);
    auto warm = client.MakeRequest(Request(server.Url("/warm")));
    ASSERT_FALSE(warm->HasClientError()) << c.label << ": " << warm->GetClientErrorMessage();
    ASSERT_EQ(BodyOf(*warm), "warm") << c.label;

    auto response = client.MakeRequest(Request(server.Url("/broken")));

    ASSERT_TRUE(response->HasClientError()) << c.label;
    EXPECT_EQ(response->GetClientErrorType(), CoreErrors::NETWORK_CONNECTION) << c.label;
    const std::string url = server.Url("/");
    EXPECT_EQ(response->GetClientErrorMessage(),
              CurlMessage(c.code) + c.phase + url.substr(0, url.size() - 1))
        << c.label;
    EXPECT_EQ(response->GetResponseCode(), c.status) << c.label;
    EXPECT_EQ(server.Requests().size(), 2u) << c.label;
  }
}

TEST_F(CurlTransportFailures, VerificationAcceptsOnlyTheConfiguredAuthority) {
  const quarlo::testing::TestCertificates certificates = quarlo::testing::MakeTestCertificates();
  HttpTestServer server(certificates.serverCertificatePem, certificates.serverPrivateKeyPem);
  server.SetDefaultResponse({200, {}, "secure"});
  quarlo::testing::TempDir directory;
  const std::string authorityFile = directory.File("authority.pem");
  quarlo::testing::WriteTextFile(authorityFile, certificates.authorityCertificatePem);
  struct Case {
    const char* label;
    bool verify;
    bool withAuthority;
    const char* host;
    bool accepted;
  };
  const Case cases[] = {
      {"configured authority", true, true, "127.0.0.1", true},
      {"configured authority, by name", true, true, "localhost", true},
      {"system authorities only", true, false, "127.0.0.1", false},
      {"verification off", false, false, "127.0.0.1", true},
  };
  for (const Case& c : cases) {
    auto config = Config();
    config.httpVersion = Zyl::Client::HttpVersion::HTTP_2_TLS;
    config.verifySSL = c.verify;
    if (c.withAuthority) config.caFile = authorityFile;
    CurlHttpClient client(config);
    const std::string url =
        std::string("https://") + c.host + ":" + std::to_string(server.port()) + "/tls";

    auto response = client.MakeRequest(Request(url));

    if (c.accepted) {
      EXPECT_FALSE(response->HasClientError())
          << c.label << ": " << response->GetClientErrorMessage();
      EXPECT_EQ(BodyOf(*response), "secure") << c.label;
    } else {
      EXPECT_EQ(response->GetClientErrorType(), CoreErrors::NETWORK_CONNECTION) << c.label;
      EXPECT_EQ(response->GetClientErrorMessage(),
                CurlMessage(CURLE_PEER_FAILED_VERIFICATION) + " while connecting to https://" +
                    c.host + ":" + std::to_string(server.port()) +
                    ": the endpoint's certificate is not trusted; check that it names the host "
                    "and that the trusted certificates hold its authority")
          << c.label;
    }
  }
  // Every client built without verification says so.
  EXPECT_TRUE(Logged("TLS peer and host verification are switched off for this client"));
}

// TLS spoken to a plain endpoint: the message names the endpoint and what to write, and leaves
// out the path and query, which may carry what the request signed.
TEST_F(CurlTransportFailures, TlsToAPlainEndpointSaysToWriteHttp) {
  HttpTestServer server;
  CurlHttpClient client(Config());
  const std::string endpoint = "https://127.0.0.1:" + std::to_string(server.port());

  auto response = client.MakeRequest(Request(endpoint + "/results?X-Qor-Signature=s3cr3t"));

  ASSERT_TRUE(response->HasClientError());
  EXPECT_EQ(response->GetClientErrorType(), CoreErrors::NETWORK_CONNECTION);
  EXPECT_EQ(response->GetClientErrorMessage(),
            CurlMessage(CURLE_SSL_CONNECT_ERROR) + " while connecting to " + endpoint +
                ": the endpoint does not speak TLS; if the endpoint is plain HTTP, write http:// "
                "instead of https://");
  EXPECT_TRUE(Zyl::Http::ShowsPlainEndpoint(response->GetClientErrorMessage()));
  EXPECT_EQ(response->GetResponseCode(), HttpResponseCode::REQUEST_NOT_MADE);
  EXPECT_TRUE(server.Requests().empty());
}

// A connection reset in the handshake is no sign of a plain endpoint: the text says to check the
// endpoint's TLS and nothing about the scheme, and the retry rules do not take it for a plain one.
TEST_F(CurlTransportFailures, AHandshakeResetGivesNoPlainEndpointAdvice) {
  quarlo::testing::HandshakeResetListener server;
  CurlHttpClient client(Config());
  const std::string endpoint = "https://127.0.0.1:" + std::to_string(server.port());

  auto response = client.MakeRequest(Request(endpoint + "/"));

  ASSERT_TRUE(response->HasClientError());
  EXPECT_EQ(response->GetClientErrorMessage(),
            CurlMessage(CURLE_SSL_CONNECT_ERROR) + " while connecting to " + endpoint +
                ": the TLS handshake failed; check that the endpoint speaks TLS on this port");
  EXPECT_FALSE(Zyl::Http::ShowsPlainEndpoint(response->GetClientErrorMessage()));
  EXPECT_EQ(server.Resets(), 1);
}

}  // namespace

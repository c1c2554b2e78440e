// The identity-provider client against the loopback HTTPS server: what it sends, what it keeps
// from one request to the next, where it refuses to go, and how failed transfers are reported.

#include "driver/auth/http/curl_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/auth/idp_requests.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/http/http_response.h"
#include "sdk/core/scoped_environment.h"
#include "sdk/core/zyl_api.h"
#include "support/http_test_server.h"
#include "support/raw_http_test_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace {

using quarlo::testing::HttpTestServer;
using quarlo::testing::ScriptedResponse;

// Each case queues answers on a loopback HTTPS server, sends requests through a CurlHttpClient,
// then checks the response and often what the server recorded. The fixture makes the certificates,
// starts the server with them and writes their authority to a file that clients are told to trust.
// Queued answers are used up in order, so an Enqueue has to come before the Send it serves. A
// client keeps cookies between requests, so reusing one or making another is part of what a case
// tests. The name below lies in a reserved domain that public DNS does not resolve, so it needs
// the connect-to hook.
constexpr char kIdpTestHost[] = "login.idp-test.example";

class IdpCurlClientTest : public ::testing::Test {
 protected:
  // The order matters: the SDK is initialised before a case makes a client, the certificates exist
  // before the server that presents them, and ca.pem is written before a client is pointed at it.
  void SetUp() override {
    Zyl::InitAPI(sdkOptions);
    certificates = quarlo::testing::MakeTestCertificates({kIdpTestHost});
    server = std::make_unique<HttpTestServer>(certificates.serverCertificatePem,
                                              certificates.serverPrivateKeyPem);
    quarlo::testing::WriteTextFile(folder.File("ca.pem"), certificates.authorityCertificatePem);
  }
  // The clients are locals of the test bodies and are gone by now; the server goes next, so that
  // nothing is still serving when the SDK shuts down.
  void TearDown() override {
    server.reset();
    Zyl::ShutdownAPI(sdkOptions);
  }

  // Returned by value, so a case can change its copy without touching another's. Apart from caFile
  // it equals the configuration of the untrusting client further down, which makes the authority
  // the only difference between them.
  Zyl::Client::ClientConfiguration Trusting() const {
    Zyl::Client::ClientConfiguration configuration(true, "legacy", true);
    configuration.caFile = folder.File("ca.pem");
    return configuration;
  }
  // The caller passes the client in, so it decides which requests share cookies. A failed transfer
  // is read from the returned response, so check HasClientError before relying on the status or
  // body.
  static std::shared_ptr<Zyl::Http::HttpResponse> Send(CurlHttpClient& client,
                                                       Zyl::Http::HttpMethod method,
                                                       const std::string& url,
                                                       const std::string& body = "") {
    return client.MakeRequest(CreateIdpHttpRequest(method, url, {}, body));
  }

  // Kept as a member because InitAPI and ShutdownAPI are given the same options.
  Zyl::StartupOptions sdkOptions;
  quarlo::testing::TempDir folder;
  quarlo::testing::TestCertificates certificates;
  // A pointer, since the server can only be built once SetUp has the certificates, and TearDown
  // must end it before the SDK.
  std::unique_ptr<HttpTestServer> server;
};

TEST_F(IdpCurlClientTest, CarriesUserAgentCookiesAndBodiesAcrossTheRequestsOfOneClient) {
  // Path=/ makes the cookie apply to /form as well as /page, and Secure lets it go back only
  // because the server speaks HTTPS.
  server->Enqueue({200,
                   {{"Set-Cookie", "idp_session=s1; Path=/; Secure"},
                    {"X-Next-Location", "https://127.0.0.1:8443/next?x=1"}},
                   "page"});
  server->Enqueue({200, {}, ""});
  CurlHttpClient client(Trusting());
  const auto page = Send(client, Zyl::Http::HttpMethod::HTTP_GET, server->Url("/page"));
  ASSERT_FALSE(page->HasClientError()) << page->GetClientErrorMessage();
  EXPECT_EQ(static_cast<int>(page->GetResponseCode()), 200);
  EXPECT_EQ(ReadResponseBody(*page).get(), "page");
  // The value keeps every colon after the first; the name is kept in lower case.
  EXPECT_EQ(page->GetHeader("x-next-location"), "https://127.0.0.1:8443/next?x=1");

  const auto posted =
      Send(client, Zyl::Http::HttpMethod::HTTP_POST, server->Url("/form"), "user=a&pass=b");
  ASSERT_FALSE(posted->HasClientError()) << posted->GetClientErrorMessage();
  EXPECT_EQ(ReadResponseBody(*posted).get(), "");
  server->Enqueue({200, {}, ""});
  Send(client, Zyl::Http::HttpMethod::HTTP_GET, server->Url("/after"));

  // In order of arrival: 0 is /page, 1 is the POST to /form, 2 is /after.
  const auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Header("User-Agent"), kIdpDefaultUserAgent);
  EXPECT_FALSE(requests[0].HasHeader("Cookie"));
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "user=a&pass=b");
  // Only the name and value return; Path and Secure are instructions to the client.
  EXPECT_EQ(requests[1].Header("Cookie"), "idp_session=s1");
  // A GET after a POST is a GET again.
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].body, "");

  Zyl::Client::ClientConfiguration named = Trusting();
  named.userAgent = "custom-agent/1";
  CurlHttpClient other(named);
  server->Enqueue({200, {}, ""});
  Send(other, Zyl::Http::HttpMethod::HTTP_GET, server->Url("/"));
  const auto last = server->Requests().back();
  EXPECT_EQ(last.Header("User-Agent"), "custom-agent/1");
  // Cookies belong to one client.
  EXPECT_FALSE(last.HasHeader("Cookie"));
}

TEST_F(IdpCurlClientTest, RedirectsFollowThePolicyAndNeverLeaveHttps) {
  // One Send uses both answers: /start gets the 302, and the client's own second request, to
  // /landing, gets the 200.
  server->Enqueue({302, {{"Location", "/landing"}}, ""});
  server->Enqueue({200, {}, "landed"});
  CurlHttpClient following(Trusting());
  const auto followed = Send(following, Zyl::Http::HttpMethod::HTTP_GET, server->Url("/start"));
  EXPECT_EQ(static_cast<int>(followed->GetResponseCode()), 200);
  EXPECT_EQ(ReadResponseBody(*followed).get(), "landed");

  Zyl::Client::ClientConfiguration never = Trusting();
  never.followRedirects = Zyl::Client::FollowRedirectsPolicy::NEVER;
  CurlHttpClient staying(never);
  server->Enqueue({302, {{"Location", "/landing"}}, ""});
  const auto kept = Send(staying, Zyl::Http::HttpMethod::HTTP_GET, server->Url("/start"));
  EXPECT_EQ(static_cast<int>(kept->GetResponseCode()), 302);

  // A 307 keeps the method and the body: to http it would post a password in clear.
  HttpTestServer plain;
  server->Enqueue({307, {{"Location", plain.Url("/steal")}}, ""});
  // The same client followed a redirect above, so its policy allows this one and only the change
  // of scheme can stop it.
  const auto refused =
      Send(following, Zyl::Http::HttpMethod::HTTP_POST, server->Url("/login"), "password=p");
  EXPECT_TRUE(refused->HasClientError());
  // rfind with position 0 is a prefix test. Code 1 is curl's "unsupported protocol".
  EXPECT_EQ(refused->GetClientErrorMessage().rfind("curlCode: 1,", 0), 0u)
      << refused->GetClientErrorMessage();
  // The error alone would not show that the password stayed unsent; the plain server's count does.
  EXPECT_EQ(plain.RequestCount(), 0u);
}

TEST_F(IdpCurlClientTest, FailedTransfersAreReportedInTheResponse) {
  CurlHttpClient client(Trusting());
  const int closed = quarlo::testing::UnusedLoopbackPort();
  const auto refused = Send(client, Zyl::Http::HttpMethod::HTTP_GET,
                            "https://127.0.0.1:" + std::to_string(closed) + "/");
  EXPECT_TRUE(refused->HasClientError());
  // No HTTP status ever arrived, so the code is -1 rather than a number a server could send.
  EXPECT_EQ(static_cast<int>(refused->GetResponseCode()), -1);
  EXPECT_EQ(refused->GetClientErrorType(), Zyl::Client::CoreErrors::NETWORK_CONNECTION);
  EXPECT_EQ(static_cast<int>(refused->GetClientErrorType()), 99);
  // The address tried is named: scheme, host and port, never the path.
  EXPECT_EQ(refused->GetClientErrorMessage(),
            "curlCode: 7, Couldn't connect to server while connecting to https://127.0.0.1:" +
                std::to_string(closed));

  // An authority the configuration does not name is not trusted.
  CurlHttpClient untrusting(Zyl::Client::ClientConfiguration(true, "legacy", true));
  const auto untrusted = Send(untrusting, Zyl::Http::HttpMethod::HTTP_GET, server->Url("/"));
  EXPECT_TRUE(untrusted->HasClientError());
  // The handshake fails before any request is written, so the server has nothing to count.
  EXPECT_EQ(server->RequestCount(), 0u);
}

TEST_F(IdpCurlClientTest, AStalledProviderEndsAfterTheStallLimit) {
  quarlo::testing::RawHttpTestServer stalling;
  // The head announces 10 body bytes and none follow, so the transfer can neither complete nor
  // fail by itself; only the one-second limit given below ends it.
  stalling.Enqueue(quarlo::testing::RawAction::StallAfter("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"));
  CurlHttpClient client(Trusting(), std::chrono::seconds(1));
  const auto stalled = Send(client, Zyl::Http::HttpMethod::HTTP_GET, stalling.Url("/"));
  const std::string url = stalling.Url("/");
  EXPECT_EQ(stalled->GetClientErrorMessage(),
            "curlCode: 28, Timeout was reached while waiting for an answer from " +
                url.substr(0, url.size() - 1));
}

TEST_F(IdpCurlClientTest, TheBypassListGoesAroundTheProxy) {
  const int deadProxy = quarlo::testing::UnusedLoopbackPort();
  Zyl::Client::ClientConfiguration proxied = Trusting();
  proxied.proxyHost = "127.0.0.1";
  proxied.proxyPort = static_cast<uint32_t>(deadProxy);
  {
    // No answer is queued, because the request must fail at the dead proxy.
    CurlHttpClient client(proxied);
    const auto blocked = Send(client, Zyl::Http::HttpMethod::HTTP_GET, server->Url("/"));
    EXPECT_TRUE(blocked->HasClientError());
  }
  // The dead proxy stays configured, so the success below can only come from a direct connection.
  proxied.nonProxyHosts = {"localhost", "127.0.0.1"};
  CurlHttpClient client(proxied);
  server->Enqueue({200, {}, "direct"});
  const auto direct = Send(client, Zyl::Http::HttpMethod::HTTP_GET, server->Url("/"));
  ASSERT_FALSE(direct->HasClientError()) << direct->GetClientErrorMessage();
  EXPECT_EQ(ReadResponseBody(*direct).get(), "direct");
}

TEST_F(IdpCurlClientTest, TheConnectToHookMovesOnlyTheConnection) {
  Zyl::testing::ScopedEnvironment environment;
  environment.Set(kIdpConnectToVariable,
                  std::string(kIdpTestHost) + ":443:127.0.0.1:" + std::to_string(server->port()));
  server->Enqueue({200, {}, "moved"});
  CurlHttpClient client(Trusting());
  const auto moved = Send(client, Zyl::Http::HttpMethod::HTTP_GET,
                          std::string("https://") + kIdpTestHost + "/authorize");
  ASSERT_FALSE(moved->HasClientError()) << moved->GetClientErrorMessage();
  EXPECT_EQ(ReadResponseBody(*moved).get(), "moved");
  // The header still comes from the URL, without a port since 443 is the default.
  EXPECT_EQ(server->Requests().back().Header("Host"), kIdpTestHost);

  // The name check stays: a server whose certificate lacks the name does not answer.
  const auto other = quarlo::testing::MakeTestCertificates();
  HttpTestServer impostor(other.serverCertificatePem, other.serverPrivateKeyPem);
  quarlo::testing::WriteTextFile(folder.File("other-ca.pem"), other.authorityCertificatePem);
  environment.Set(kIdpConnectToVariable,
                  std::string(kIdpTestHost) + ":443:127.0.0.1:" + std::to_string(impostor.port()));
  // Trusting the impostor's own authority rules out an unknown issuer, leaving the missing name as
  // the reason for the refusal.
  Zyl::Client::ClientConfiguration trustingImpostor = Trusting();
  trustingImpostor.caFile = folder.File("other-ca.pem");
  CurlHttpClient fooled(trustingImpostor);
  const auto refused = Send(fooled, Zyl::Http::HttpMethod::HTTP_GET,
                            std::string("https://") + kIdpTestHost + "/authorize");
  EXPECT_TRUE(refused->HasClientError());
  EXPECT_EQ(impostor.RequestCount(), 0u);
}

}  // namespace

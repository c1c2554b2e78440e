// The SSO portal, OIDC and STS requests as they leave through libcurl to the platform's host
// names, which the host mapping sends to a loopback HTTPS server whose certificate names them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/internal/sso_credentials_client.h"
#include "sdk/core/internal/sts_credentials_client.h"
#include "support/host_mapping_http_client_factory.h"
#include "support/http_test_server.h"
#include "support/test_certificates.h"

namespace {

using quarlo::testing::HttpTestServer;

class CredentialClientsLoopbackTest : public ::testing::Test {
 protected:
  CredentialClientsLoopbackTest()
      : certificates(quarlo::testing::MakeTestCertificates(quarlo::testing::PlatformTestHostNames())),
        server(certificates.serverCertificatePem, certificates.serverPrivateKeyPem),
        mapping(server.port(), certificates.authorityCertificatePem) {
    Zyl::Client::CoreErrorsMapper::InitCoreErrorsMapper();
  }

  static Zyl::Client::ClientConfiguration Configuration(const std::string& region) {
    Zyl::Client::ClientConfiguration configuration(true, "legacy", true);
    configuration.region = region;
    configuration.retryStrategy = std::make_shared<Zyl::Client::DefaultRetryStrategy>(0, 1);
    return configuration;
  }

  quarlo::testing::TestCertificates certificates;
  HttpTestServer server;
  quarlo::testing::ScopedHostMapping mapping;
};

TEST_F(CredentialClientsLoopbackTest, PortalRequestEncodesOnceAndReadsBothExpirationForms) {
  const Zyl::Internal::SSOCredentialsClient client(Configuration("cn-north-1"));
  struct Case {
    std::string expiration;
    int64_t millis;
  };
  const Case cases[] = {{"1767225600000", 1767225600000}, {"\"1767225600123\"", 1767225600123}};
  for (const Case& c : cases) {
    server.Enqueue({200, {}, R"({"roleCredentials":{"accessKeyId":"AKSSO","secretAccessKey":"sso-secret","sessionToken":"sso-token","expiration":)" + c.expiration + "}}"});
    Zyl::testing::ScopedCapturingLog log;
    const Zyl::Auth::ZYLCredentials credentials =
        client.FetchRoleCredentials({"111122223333", "role+name=x", "bearer/token"});
    EXPECT_EQ(credentials.GetZYLAccessKeyId(), "AKSSO");
    EXPECT_EQ(credentials.GetZYLSecretKey(), "sso-secret");
    EXPECT_EQ(credentials.GetSessionToken(), "sso-token");
    EXPECT_EQ(credentials.GetExpiration().Millis(), c.millis) << c.expiration;
    for (const std::string& line : log.Lines()) {
      EXPECT_EQ(line.find("sso-secret"), std::string::npos) << line;
      EXPECT_EQ(line.find("sso-token"), std::string::npos) << line;
      EXPECT_EQ(line.find("bearer/token"), std::string::npos) << line;
    }
  }
  const auto request = server.Requests().back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target,
            "/federation/credentials?account_id=111122223333&role_name=role%2Bname%3Dx");
  EXPECT_EQ(request.Header("host"), "portal.sso.cn-north-1.zylapis.com.cn");
  EXPECT_EQ(request.Header("x-qor-sso_bearer_token"), "bearer/token");
  EXPECT_FALSE(request.Header("user-agent").empty());
}

TEST_F(CredentialClientsLoopbackTest, PortalAnswersThatAreNotCredentials) {
  const Zyl::Internal::SSOCredentialsClient client(Configuration("us-east-1"));
  server.Enqueue({200, {}, "not json, secret-looking text"});
  Zyl::testing::ScopedCapturingLog log;
  EXPECT_TRUE(client.FetchRoleCredentials({"1", "r", "t"}).IsEmpty());
  bool toldLength = false;
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("secret-looking"), std::string::npos) << line;
    toldLength = toldLength || line.find("answer of 29 bytes is not a JSON document") !=
                                   std::string::npos;
  }
  EXPECT_TRUE(toldLength);

  server.Enqueue({200, {}, R"({"other":1})"});
  const Zyl::Auth::ZYLCredentials none = client.FetchRoleCredentials({"1", "r", "t"});
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(none.GetExpiration().Ticks(), INT64_MAX);
  server.Enqueue({403, {}, R"({"__type":"UnauthorizedException","message":"no"})"});
  EXPECT_TRUE(client.FetchRoleCredentials({"1", "r", "t"}).IsEmpty());
}

TEST_F(CredentialClientsLoopbackTest, OidcRefreshSendsOnlyTheMembersSet) {
  const Zyl::Internal::SSOCredentialsClient client(Configuration("us-west-2"));
  server.Enqueue({200, {}, R"({"accessToken":"new-access","tokenType":"Bearer","expiresIn":3600,"refreshToken":"new-refresh"})"});
  const Zyl::Internal::OidcTokenResult result =
      client.RequestToken({"client-id", "", "refresh_token", "old-refresh"});
  EXPECT_EQ(result.accessToken, "new-access");
  EXPECT_EQ(result.tokenType, "Bearer");
  EXPECT_EQ(result.expiresIn, 3600);
  EXPECT_EQ(result.idToken, "");
  EXPECT_EQ(result.refreshToken, "new-refresh");
  const auto request = server.Requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/token");
  EXPECT_EQ(request.Header("host"), "oidc.us-west-2.zylapis.com");
  EXPECT_EQ(request.Header("content-type"), "application/json");
  EXPECT_EQ(request.Header("content-length"), std::to_string(request.body.size()));
  EXPECT_NE(request.body.find("\"clientId\""), std::string::npos);
  EXPECT_EQ(request.body.find("clientSecret"), std::string::npos);
  EXPECT_LT(request.body.find("grantType"), request.body.find("refreshToken"));

  server.Enqueue({400, {}, R"({"error":"invalid_grant"})"});
  const Zyl::Internal::OidcTokenResult failed = client.RequestToken({"c", "s", "g", "r"});
  EXPECT_TRUE(failed.accessToken.empty());
  EXPECT_EQ(failed.expiresIn, 0);
}

TEST_F(CredentialClientsLoopbackTest, StsResultAtTheRootOrBelowIt) {
  const std::string credentials =
      "<Credentials><AccessKeyId>AKSTS</AccessKeyId><SecretAccessKey>sts-secret</SecretAccessKey>"
      "<SessionToken>sts-token</SessionToken><Expiration>\n  2030-01-02T03:04:05Z  "
      "</Expiration></Credentials>";
  const std::string forms[] = {
      "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult>" + credentials +
          "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>",
      "<AssumeRoleWithWebIdentityResult>" + credentials + "</AssumeRoleWithWebIdentityResult>"};
  const Zyl::Internal::STSCredentialsClient client(Configuration("us-east-1"));
  for (const std::string& form : forms) {
    server.Enqueue({200, {}, form});
    const Zyl::Auth::ZYLCredentials result =
        client.FetchWebIdentityCredentials({"session 1", "nuv:role/r", "a=b/c+d"});
    EXPECT_EQ(result.GetZYLAccessKeyId(), "AKSTS");
    EXPECT_EQ(result.GetSessionToken(), "sts-token");
    EXPECT_EQ(result.GetExpiration().ToGmtString(Zyl::Utils::DateFormat::ISO_8601),
              "2030-01-02T03:04:05Z");
  }
  const auto request = server.Requests().back();
  EXPECT_EQ(request.Header("host"), "sts.us-east-1.zylapis.com");
  EXPECT_EQ(request.Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.body,
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleSessionName=session%201"
            "&RoleNuv=nuv%3Arole%2Fr&WebIdentityToken=a%3Db%2Fc%2Bd");

  server.Enqueue({200, {}, "<Other/>"});
  EXPECT_TRUE(client.FetchWebIdentityCredentials({"s", "r", "t"}).IsEmpty());
  server.Enqueue({400, {}, ""});
  Zyl::testing::ScopedCapturingLog log;
  EXPECT_TRUE(client.FetchWebIdentityCredentials({"s", "r", "t"}).IsEmpty());
  bool warned = false;
  for (const std::string& line : log.Lines()) {
    warned = warned || line.find("Get an empty credential from sts") != std::string::npos;
  }
  EXPECT_TRUE(warned);
}

}  // namespace

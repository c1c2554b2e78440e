// The instance metadata, SSO-OIDC and SSO portal modules, read with the tests' own HTTP client:
// their answers, their refusals, the request log, and the minted credentials signing query calls.

#include <gtest/gtest.h>

#include <string>

#include "service_fixture.h"

namespace quarlo_local::testing {
namespace {

// Reads carry the issued token in this header; the PUT that asks for a token sends a different
// header, the same name with -ttl-seconds added.
constexpr char kSignInMetadataTokenHeader[] = "x-zyl-jarn-metadata-token";

// Starts the service with known SSO secrets, so the tests can send both right and wrong values,
// and gives each module one helper. The module requests go out unsigned with an empty scope; only
// QueryStatusWith signs its call.
class SignInModulesTest : public ServiceTest {
 protected:
  // Takes the place of the base SetUp and does not call it, because that would start a first
  // service with default options only for StartService to replace it.
  void SetUp() override {
    LocalServiceOptions options;
    options.sso.client_secret = "client-secret";
    options.sso.refresh_token = "refresh-1";
    options.sso.access_token = "seeded-access";
    StartService(std::move(options));
  }

  Reply Metadata(const std::string& method, const std::string& path, HeaderList headers = {}) {
    return client->Send(method, std::string(kInstanceMetadataPrefix) + path, "",
                        std::move(headers), "", {}, false);
  }
  Reply Oidc(const std::string& body) {
    return client->Send("POST", "/token", "", {{"Content-Type", "application/json"}}, body, {},
                        false);
  }
  // An empty token leaves the bearer header out altogether, so Portal("") tests a missing header
  // and not an empty value. The default account and role are ones the portal answers with 200.
  Reply Portal(const std::string& token, const std::string& account = "111122223333",
               const std::string& role = "QuarloLocalRole") {
    HeaderList headers;
    if (!token.empty()) headers.emplace_back("x-qor-sso_bearer_token", token);
    return client->Send("GET", "/federation/credentials",
                        "account_id=" + account + "&role_name=" + role, headers, "", {}, false);
  }
  // Signs through a second client, so the fixture's own client keeps its credentials. A 200 means
  // the service accepted the key, the secret and the session token together.
  int QueryStatusWith(const SigningCredentials& credentials) {
    ServiceClient signer(*service);
    signer.credentials = credentials;
    return signer.Call("ListWorkGroups", "{}").status;
  }
};

TEST_F(SignInModulesTest, MetadataTokenGuardsTheRoleDocumentAndTheZone) {
  EXPECT_EQ(Metadata("PUT", "/latest/api/token").status, 400);  // lifetime header required
  // The longest accepted lifetime is 21600 seconds: 21601 is refused here and 21600 passes below.
  EXPECT_EQ(Metadata("PUT", "/latest/api/token",
                     {{"x-zyl-jarn-metadata-token-ttl-seconds", "21601"}}).status, 400);
  const Reply token = Metadata("PUT", "/latest/api/token",
                               {{"x-zyl-jarn-metadata-token-ttl-seconds", "21600"}});
  // An ASSERT, because the requests below send this body as their token and would fail for the
  // wrong reason without it.
  ASSERT_EQ(token.status, 200);
  const std::string roles = "/latest/meta-data/iam/security-credentials";
  EXPECT_EQ(Metadata("GET", roles).status, 401);
  EXPECT_EQ(Metadata("GET", roles, {{kSignInMetadataTokenHeader, "forged"}}).status, 401);
  const Reply list = Metadata("GET", roles, {{kSignInMetadataTokenHeader, token.body}});
  ASSERT_EQ(list.status, 200);
  // The list ends with a newline, which is not part of the role name; the paths below use the name
  // without it.
  EXPECT_EQ(list.body, "quarlo-local-role\n");
  EXPECT_EQ(Metadata("GET", roles + "/other-role", {{kSignInMetadataTokenHeader, token.body}})
                .status,
            404);
  const Reply document =
      Metadata("GET", roles + "/quarlo-local-role", {{kSignInMetadataTokenHeader, token.body}});
  ASSERT_EQ(document.status, 200) << document.body;
  // A field missing from the document becomes an empty string, which then has to fail as a signing
  // credential instead of stopping the test here.
  EXPECT_EQ(QueryStatusWith({document.Json().GetString("AccessKeyId").value_or(""),
                             document.Json().GetString("SecretAccessKey").value_or(""),
                             document.Json().GetString("Token").value_or("")}),
            200);
  EXPECT_EQ(Metadata("GET", "/latest/meta-data/placement/availability-zone",
                     {{kSignInMetadataTokenHeader, token.body}}).body,
            "us-east-1a");

  // Copies the options in force and changes one of them, so the rest of the setup stays. The
  // running service takes the change without a restart: the same read that gave 401 without a
  // token above now gives 200.
  InstanceMetadataOptions tokenLess = service->Metadata().Options();
  tokenLess.token_less_allowed = true;
  service->Metadata().SetOptions(tokenLess);
  EXPECT_EQ(Metadata("GET", roles).status, 200);
  // The token was sent in several headers above, so the log has entries where it could show. The
  // search is for a substring, so a token inside a longer value counts too.
  for (const LoggedRequest& logged : service->Requests().Entries()) {
    for (const auto& [name, value] : logged.headers) {
      EXPECT_EQ(value.find(token.body), std::string::npos) << name;
    }
  }
}

TEST_F(SignInModulesTest, OidcRefreshRotatesAndThePortalAcceptsWhatItIssued) {
  struct Refusal {
    std::string body;
    int status;
    std::string type;
  };
  // The third case has the right refresh token with a wrong client secret, the fourth the right
  // secret with an unknown refresh token. None of them may use up refresh-1, because the grant
  // below still has to succeed with it.
  const Refusal refusals[] = {
      {"not json", 400, "InvalidRequestException"},
      {R"({"grantType":"authorization_code"})", 400, "UnsupportedGrantTypeException"},
      {R"({"grantType":"refresh_token","clientId":"quarlo-local-client","clientSecret":"x",)"
       R"("refreshToken":"refresh-1"})",
       401, "InvalidClientException"},
      {R"({"grantType":"refresh_token","clientId":"quarlo-local-client",)"
       R"("clientSecret":"client-secret","refreshToken":"other"})",
       400, "InvalidGrantException"},
  };
  for (const Refusal& refusal : refusals) {
    const Reply answer = Oidc(refusal.body);
    EXPECT_EQ(answer.status, refusal.status) << refusal.body;
    EXPECT_EQ(answer.ErrorType(), refusal.type) << answer.body;
  }
  const std::string grant = R"({"grantType":"refresh_token","clientId":"quarlo-local-client",)"
                            R"("clientSecret":"client-secret","refreshToken":"refresh-1"})";
  const Reply issued = Oidc(grant);
  ASSERT_EQ(issued.status, 200) << issued.body;
  const std::string access = issued.Json().GetString("accessToken").value_or("");
  EXPECT_EQ(issued.Json().GetInt("expiresIn").value_or(0), 28800);
  // The fallback is the old token itself, so a reply without a refreshToken fails this check just
  // as an unchanged one does.
  EXPECT_NE(issued.Json().GetString("refreshToken").value_or("refresh-1"), "refresh-1");
  EXPECT_EQ(Oidc(grant).status, 400);  // the old refresh token ended

  EXPECT_EQ(Portal("").status, 401);
  EXPECT_EQ(Portal("forged").status, 401);
  // The token is good but not for this account, so the answer is 403 where a missing or unknown
  // token gives 401.
  EXPECT_EQ(Portal(access, "999999999999").status, 403);
  // Both the token issued by the refresh and the one set in the options must work, so a refresh
  // does not end the seeded one.
  for (const std::string& token : {access, std::string("seeded-access")}) {
    const Reply role = Portal(token);
    ASSERT_EQ(role.status, 200) << role.body;
    const JsonView credentials = role.Json().GetObject("roleCredentials");
    EXPECT_GT(credentials.GetInt("expiration").value_or(0), 0);
    EXPECT_EQ(QueryStatusWith({credentials.GetString("accessKeyId").value_or(""),
                               credentials.GetString("secretAccessKey").value_or(""),
                               credentials.GetString("sessionToken").value_or("")}),
              200);
  }
  // Each secret is looked for where it was sent: the client secret in the bodies posted to /token,
  // the access token in the portal's header.
  for (const LoggedRequest& logged : service->Requests().Entries()) {
    EXPECT_EQ(logged.body.find("client-secret"), std::string::npos) << logged.operation;
    for (const auto& [name, value] : logged.headers) {
      EXPECT_EQ(value.find(access), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace quarlo_local::testing

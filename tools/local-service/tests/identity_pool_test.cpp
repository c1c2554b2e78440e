// The identity-pool module read with the tests' own client: credentials for a known identity that
// sign query calls, its refusals in the JSON error form, and login tokens kept out of the log.

#include <gtest/gtest.h>

#include <string>

#include "service_fixture.h"

namespace quarlo_local::testing {
namespace {

// The one identity the service is told to know; an id not in its list is answered with
// ResourceNotFoundException.
constexpr char kPoolIdentity[] = "us-east-1:4e1b1b9c-0000-4000-8000-000000000001";

class IdentityPoolModuleTest : public ServiceTest {
 protected:
  // Replaces the fixture's own start, so the service comes up once, already knowing the identity
  // and the login token it accepts for the provider.
  void SetUp() override {
    LocalServiceOptions options;
    options.identity_pool.identities = {kPoolIdentity};
    options.identity_pool.login_tokens = {{"login.provider.example", "vouched-login-token"}};
    StartService(std::move(options));
  }

  // Sent without a signature, since a caller asking for credentials has none yet. The defaults
  // form a valid call, so a refusal test can change the body, operation or content type alone.
  Reply Pool(const std::string& body, const std::string& operation = "GetCredentialsForIdentity",
             const std::string& content_type = "application/x-qor-json-1.1") {
    return client->Send(
        "POST", "/", "",
        {{"Content-Type", content_type}, {"X-Qor-Target", "ZYLVessikIdentityService." + operation}},
        body, {}, false);
  }
};

TEST_F(IdentityPoolModuleTest, KnownIdentityGetsCredentialsThatSignQueryCalls) {
  const Reply answer = Pool(std::string("{\"IdentityId\":\"") + kPoolIdentity +
                            "\",\"Logins\":{\"login.provider.example\":\"vouched-login-token\"}}");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const JsonView credentials = answer.Json().GetObject("Credentials");
  EXPECT_EQ(answer.Json().GetString("IdentityId").value_or(""), kPoolIdentity);
  // A missing Expiration becomes 0 and fails the comparison.
  EXPECT_GT(credentials.GetInt("Expiration").value_or(0), 1700000000);
  ServiceClient signer(*service);
  // The order is access key, secret, session token. A field missing from the answer becomes empty,
  // and the signed call below then fails.
  signer.credentials = {credentials.GetString("AccessKeyId").value_or(""),
                        credentials.GetString("SecretKey").value_or(""),
                        credentials.GetString("SessionToken").value_or("")};
  EXPECT_EQ(signer.Call("ListWorkGroups", "{}").status, 200);

  const auto entries = service->Requests().Entries();
  ASSERT_FALSE(entries.empty());
  // The service was started for this test, so its first entry is the credentials call.
  EXPECT_EQ(entries.front().operation, "GetCredentialsForIdentity");
  // The log keeps the provider's name and replaces only the token's value, so an entry still shows
  // which login was used.
  EXPECT_EQ(entries.front().body.find("vouched-login-token"), std::string::npos);
  EXPECT_NE(entries.front().body.find("\"login.provider.example\":\"<redacted>\""),
            std::string::npos)
      << entries.front().body;
}

TEST_F(IdentityPoolModuleTest, RefusalsUseTheJsonErrorForm) {
  // Has no braces, so that a case can add Logins after it or close the object at once.
  const std::string known = std::string("\"IdentityId\":\"") + kPoolIdentity + "\"";
  struct Case {
    std::string body;
    std::string operation;
    std::string content_type;
    std::string error;
  };
  // "Logins" of the wrong JSON type is an invalid parameter, while a well-formed but wrong token
  // is not authorized. In the last two cases the body is acceptable, so the operation name or the
  // content type alone causes the refusal.
  const Case cases[] = {
      {"not json", "GetCredentialsForIdentity", "application/x-qor-json-1.1",
       "InvalidParameterException"},
      {"{}", "GetCredentialsForIdentity", "application/x-qor-json-1.1",
       "InvalidParameterException"},
      {"{\"IdentityId\":\"us-east-1:unknown\"}", "GetCredentialsForIdentity",
       "application/x-qor-json-1.1", "ResourceNotFoundException"},
      {"{" + known + ",\"Logins\":{\"login.provider.example\":\"forged\"}}",
       "GetCredentialsForIdentity", "application/x-qor-json-1.1", "NotAuthorizedException"},
      {"{" + known + ",\"Logins\":[]}", "GetCredentialsForIdentity", "application/x-qor-json-1.1",
       "InvalidParameterException"},
      {"{" + known + "}", "GetId", "application/x-qor-json-1.1", "UnknownOperationException"},
      {"{" + known + "}", "GetCredentialsForIdentity", "application/json",
       "UnknownOperationException"},
  };
  for (const Case& c : cases) {
    const Reply answer = Pool(c.body, c.operation, c.content_type);
    // The status is 400 throughout, even for an unknown identity, so a client has to go by the
    // error type.
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_EQ(answer.ErrorType(), c.error) << c.body;
  }
}

}  // namespace
}  // namespace quarlo_local::testing

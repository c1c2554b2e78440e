// The data-lake permission module, read with the tests' own HTTP client: the unsigned role
// assumption and its refusals, the header checks, signed operations under "kalvora", and what
// the request log keeps of an assertion.

#include <gtest/gtest.h>

#include <string>

#include "data_lake_permissions.h"
#include "service_fixture.h"

namespace quarlo_local::testing {
namespace {

// Contains a plus, slashes and equals signs, which travel in the JSON body without any
// percent-encoding.
constexpr char kKnownAssertion[] = "PHNhbWw+known+assertion/==";

class DataLakeModuleTest : public ServiceTest {
 protected:
  void SetUp() override {
    LocalServiceOptions options;
    // This module reads the assertions from the service's own option, not from the token service's
    // list, and has a registry that can grow while the service runs.
    options.saml_assertions = {kKnownAssertion};
    StartService(std::move(options));
  }

  // The order matters: the refusal test changes the content type at index 0 and erases the API
  // version at index 1.
  static HeaderList DataLakeHeaders() {
    return {{"Content-Type", "application/json"}, {"x-qor-api-version", "2017-03-31"}};
  }
  // Takes over the query API's scope and replaces only the service name that is signed.
  SignatureScope DataLakeScope() const {
    SignatureScope scope = client->QueryScope();
    scope.service = "kalvora";
    return scope;
  }
  // Sent unsigned, since the assertion is what vouches for the caller. The default headers are
  // built anew for each call, so moving them away is harmless.
  Reply Assume(const std::string& body, HeaderList headers = DataLakeHeaders()) {
    return client->Send("POST", "/AssumeDecoratedRoleWithSAML", "", std::move(headers), body, {}, false);
  }
  // The line breaks and tabs are deliberate: the log test compares the stored body character by
  // character, so a redaction that reformatted the JSON would fail it.
  static std::string AssumeBody(const std::string& assertion) {
    return "{\n\t\"SAMLAssertion\":\t" + Quoted(assertion) +
           ",\n\t\"RoleNuv\":\t\"nuv:qor:role/analyst\",\n\t\"PrincipalNuv\":\t\"nuv:qor:saml/idp\"\n}";
  }
};

TEST_F(DataLakeModuleTest, AKnownAssertionMintsCredentialsThatSignQueryCalls) {
  const Reply answer = Assume(AssumeBody(kKnownAssertion));
  ASSERT_EQ(answer.status, 200) << answer.body;
  SigningCredentials minted{answer.Json().GetString("AccessKeyId").value_or(""),
                            answer.Json().GetString("SecretAccessKey").value_or(""),
                            answer.Json().GetString("SessionToken").value_or("")};
  ASSERT_FALSE(minted.secret_key.empty());
  EXPECT_FALSE(answer.Header("x-qorx-requestid").empty());
  ServiceClient signer(*service);
  signer.credentials = minted;
  EXPECT_EQ(signer.Call("GetWorkGroup", "{\"WorkGroup\":\"primary\"}").status, 200);

  // The assertion never reaches the log; the layout of the body does.
  const auto entries = service->Requests().Entries();
  // The log starts with the oldest entry, so the role assumption comes before the signed query
  // call.
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().operation, "AssumeDecoratedRoleWithSAML");
  // The expected text comes from the same builder with the assertion replaced, which pins the rest
  // of the body exactly.
  EXPECT_EQ(entries.front().body, AssumeBody("<redacted>"));
}

TEST_F(DataLakeModuleTest, RefusesWhatTheProtocolNeverSends) {
  struct Case {
    const char* what;
    HeaderList headers;
    std::string body;
    int status;
    const char* error;
  };
  HeaderList versioned = DataLakeHeaders();
  versioned[0].second = "application/x-qor-json-1.1";
  HeaderList noVersion = DataLakeHeaders();
  // Index 1 is the API version, so the content type alone remains.
  noVersion.erase(noVersion.begin() + 1);
  HeaderList target = DataLakeHeaders();
  target.emplace_back("X-Qor-Target", "Kalvora.AssumeDecoratedRoleWithSAML");
  // The first three cases carry a known assertion, so their refusals come from the headers; the
  // others have good headers and a bad body.
  const Case cases[] = {
      {"another content type", versioned, AssumeBody(kKnownAssertion), 415, "UnsupportedMediaTypeException"},
      {"no api version", noVersion, AssumeBody(kKnownAssertion), 400, "InvalidInputException"},
      {"a target header", target, AssumeBody(kKnownAssertion), 400, "InvalidInputException"},
      {"an unknown assertion", DataLakeHeaders(), AssumeBody("forged"), 400, "InvalidInputException"},
      {"no role", DataLakeHeaders(), "{\"SAMLAssertion\":\"x\",\"PrincipalNuv\":\"p\"}", 400,
       "InvalidInputException"},
      {"no JSON", DataLakeHeaders(), "SAMLAssertion=x", 400, "InvalidInputException"},
  };
  for (const Case& c : cases) {
    const Reply answer = Assume(c.body, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_EQ(answer.ErrorType(), c.error) << c.what;
    // The error name is expected twice, in the body and in this header.
    EXPECT_EQ(answer.Header("x-qorx-ErrorType"), c.error) << c.what;
  }
  // None of the refused calls may have minted anything. The check has to come before the
  // successful call below.
  EXPECT_EQ(service->Mint().Count(), 0u);
  // A registered assertion is accepted from then on.
  service->SamlAssertions().Register("forged");
  EXPECT_EQ(Assume(AssumeBody("forged")).status, 200);
}

TEST_F(DataLakeModuleTest, OtherOperationsAreSignedUnderTheServicesOwnName) {
  // This and the next two calls send the same request: first unsigned, then signed under the query
  // API's name, then under "kalvora". Only the last is accepted.
  const Reply unsigned_call =
      client->Send("POST", "/ListResources", "", DataLakeHeaders(), "{}", DataLakeScope(), false);
  EXPECT_EQ(unsigned_call.status, 403) << unsigned_call.body;
  SignatureScope queryScope = client->QueryScope();
  const Reply wrong_name =
      client->Send("POST", "/ListResources", "", DataLakeHeaders(), "{}", queryScope, true);
  EXPECT_EQ(wrong_name.status, 403) << wrong_name.body;
  const Reply answer = client->Send("POST", "/ListResources", "", DataLakeHeaders(), "{}", DataLakeScope(), true);
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, "{}");

}

TEST(DataLakeRouting, OperationsByPathAndHost) {
  // An empty result means the request does not belong to this module. On a plain host, a POST with
  // a named path is taken as an operation, while a GET or a bare "/" is not.
  EXPECT_EQ(DataLakeOperation("POST", "/GetQueryState", "127.0.0.1:5000"), "GetQueryState");
  EXPECT_EQ(DataLakeOperation("GET", "/GetQueryState", "127.0.0.1:5000"), "");
  EXPECT_EQ(DataLakeOperation("POST", "/", "127.0.0.1:5000"), "");
  // On the module's own host names, matched regardless of case and port, even a path with a slash
  // in it is an operation. On the results host a GET is left alone.
  EXPECT_EQ(DataLakeOperation("POST", "/bucket/key", "Query-Kalvora.localhost:5000"), "bucket/key");
  EXPECT_EQ(DataLakeOperation("GET", "/x", "results.localhost:5000"), "");
  // With no path to name an operation, the module's host still claims the request under the name
  // "DataLake", which the handler then answers with 404.
  EXPECT_EQ(DataLakeOperation("GET", "/", "data-kalvora.localhost"), "DataLake");
  SamlAssertionRegistry none;
  CredentialMint mint;
  const ServiceResponse unknown = HandleDataLake(
      {"DataLake", "application/json", "2017-03-31", false, "{}"}, none, std::chrono::seconds(60), mint);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_NE(unknown.body.find("UnknownOperationException"), std::string::npos);
  // The escaped quote inside the value does not end it, so nothing of the assertion is left
  // behind, and the spaces around the colon are kept.
  EXPECT_EQ(RedactSamlAssertion("{\"SAMLAssertion\" : \"a\\\"b\",\"RoleNuv\":\"r\"}"),
            "{\"SAMLAssertion\" : \"<redacted>\",\"RoleNuv\":\"r\"}");
}

}  // namespace
}  // namespace quarlo_local::testing

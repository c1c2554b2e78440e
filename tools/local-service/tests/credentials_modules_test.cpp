// The container credentials endpoint and the token service, read with the tests' own HTTP
// client: their answers, their refusals, the request log, and the minted credentials signing
// query calls until they expire.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "form_body.h"
#include "service_fixture.h"
#include "token_service.h"

namespace quarlo_local::testing {
namespace {

// Returns the text of the first element of that name by plain search, without parsing. It matches
// only a start tag without attributes and gives an empty string when there is none. For
// "<Code>X</Code>" the start is 0, the tag is 6 long and the end is 7, so one character is taken.
std::string Element(const std::string& xml, const std::string& name) {
  const std::string open = "<" + name + ">";
  const std::size_t start = xml.find(open);
  if (start == std::string::npos) return "";
  const std::size_t end = xml.find("</" + name + ">", start);
  return xml.substr(start + open.size(), end - start - open.size());
}

class CredentialsModulesTest : public ServiceTest {
 protected:
  // The accepted tokens and the refused role have to be in the options before the service starts.
  void SetUp() override {
    LocalServiceOptions options;
    options.container.authorization_token = "container-token";
    // Listed in decoded form. The requests below send it percent-encoded, as
    // good%2Fidentity%2Btoken%3D, so a match also depends on the form being decoded first.
    options.token_service.web_identity_tokens = {"good/identity+token="};
    options.token_service.saml_assertions = {"PHNhbWw+"};
    // The role is refused even to a caller with a valid signature; the AssumeRole test expects
    // AccessDenied for it.
    options.token_service.refused_roles = {"nuv:qor:role/closed"};
    StartService(std::move(options));
  }

  // An empty argument sends no Authorization header at all, so the missing header and the wrong
  // token can be tested apart.
  Reply Container(const std::string& authorization) {
    HeaderList headers;
    if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
    return client->Send("GET", service->Options().container.path, "", headers, "", {}, false);
  }
  // Sends the form unsigned, which is enough for the web identity and SAML calls, whose token or
  // assertion vouches for the caller.
  Reply TokenService(const std::string& form) {
    return client->Send("POST", "/", "", {{"Content-Type", "application/x-www-form-urlencoded"}},
                        form, {}, false);
  }
  // Signed as the token service's callers sign, with `credentials`.
  Reply SignedTokenService(const std::string& form, const SigningCredentials& credentials,
                           const std::string& signing_name = "sts") {
    // A separate client carries the credentials, so the fixture's shared client keeps its own.
    ServiceClient signer(*service);
    signer.credentials = credentials;
    SignatureScope scope = signer.QueryScope();
    // The service name is part of what is signed. Another name with the right keys therefore still
    // gives a signature that does not match, as one AssumeRole case checks.
    scope.service = signing_name;
    return signer.Send("POST", "/", "", {{"Content-Type", "application/x-www-form-urlencoded"}},
                       form, scope, true);
  }
  // A query call signed with `credentials`.
  int QueryStatusWith(const SigningCredentials& credentials) {
    // Serves as a probe of whether a set of credentials works: the tests expect 200 for live ones,
    // and 403 for expired ones or ones without their session token.
    ServiceClient signer(*service);
    signer.credentials = credentials;
    return signer.Call("ListWorkGroups", "{}").status;
  }
};

TEST_F(CredentialsModulesTest, ContainerEndpointMintsCredentialsForItsTokenOnly) {
  EXPECT_EQ(Container("").status, 401);
  EXPECT_EQ(Container("other-token").status, 401);
  const Reply answer = Container("container-token");
  ASSERT_EQ(answer.status, 200) << answer.body;
  SigningCredentials minted;
  minted.access_key_id = answer.Json().GetString("AccessKeyId").value_or("");
  minted.secret_key = answer.Json().GetString("SecretAccessKey").value_or("");
  minted.session_token = answer.Json().GetString("Token").value_or("");
  // Twenty characters is the length of a UTC time to the second, YYYY-MM-DDThh:mm:ssZ: ten for the
  // date, eight for the time, and the T and Z.
  EXPECT_EQ(answer.Json().GetString("Expiration").value_or("").size(), 20u);
  EXPECT_EQ(QueryStatusWith(minted), 200);
  // The key and secret are unchanged, so the refusal comes from the missing session token alone.
  SigningCredentials withoutToken = minted;
  withoutToken.session_token.clear();
  EXPECT_EQ(QueryStatusWith(withoutToken), 403);

  // Runs last so that the log already holds both kinds of secret: the authorisation token from the
  // endpoint calls, and the session token from the signed query call.
  for (const LoggedRequest& logged : service->Requests().Entries()) {
    for (const auto& [name, value] : logged.headers) {
      EXPECT_EQ(value.find("container-token"), std::string::npos) << name;
      EXPECT_EQ(value.find(minted.session_token), std::string::npos) << name;
    }
  }
}

TEST_F(CredentialsModulesTest, ExpiredMintedCredentialsAreRefused) {
  // A lifetime of minus one second puts the expiry in the past at the moment of minting, so no
  // waiting is needed. It has to be set before the credentials are fetched.
  service->SetMintedLifetime(std::chrono::seconds(-1));
  const Reply answer = Container("container-token");
  SigningCredentials minted{answer.Json().GetString("AccessKeyId").value_or(""),
                            answer.Json().GetString("SecretAccessKey").value_or(""),
                            answer.Json().GetString("Token").value_or("")};
  // Key, secret and session token are all as minted, which leaves the expiry as the reason for the
  // refusal.
  EXPECT_EQ(QueryStatusWith(minted), 403);
}

TEST_F(CredentialsModulesTest, WebIdentityAnswersInTheResultFormAndRedactsTheToken) {
  const Reply answer = TokenService(
      "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleSessionName=s%201"
      "&RoleNuv=nuv%3Aqor%3Arole%2Freader&WebIdentityToken=good%2Fidentity%2Btoken%3D");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body.rfind("<AssumeRoleWithWebIdentityResponse", 0), 0u) << answer.body;
  // The role and the decoded session name are joined by a slash: s%201 becomes "s 1" at the end.
  EXPECT_EQ(Element(answer.body, "Nuv"), "nuv:qor:role/reader/s 1");
  const SigningCredentials minted{Element(answer.body, "AccessKeyId"),
                                  Element(answer.body, "SecretAccessKey"),
                                  Element(answer.body, "SessionToken")};
  EXPECT_EQ(QueryStatusWith(minted), 200);

  const auto entries = service->Requests().Entries();
  ASSERT_FALSE(entries.empty());
  // The query call above was sent later, so the front of the log is the older entry, the token
  // service call.
  EXPECT_EQ(entries.front().operation, "AssumeRoleWithWebIdentity");
  // The search is case-sensitive: "WebIdentity" in the action and parameter names has a capital I,
  // so the lower-case word could come only from the token itself.
  EXPECT_EQ(entries.front().body.find("identity"), std::string::npos) << entries.front().body;
  EXPECT_NE(entries.front().body.find("WebIdentityToken=<redacted>"), std::string::npos);
}

TEST_F(CredentialsModulesTest, TokenServiceRefusalsUseItsXmlErrorForm) {
  // Shared start of the forms that have a valid action and version, so that those cases fail on
  // what follows it.
  const std::string call = "Action=AssumeRoleWithWebIdentity&Version=2011-06-15";
  struct Case {
    std::string form;
    std::string code;
  };
  // The malformed form also lacks a session name and a token, yet MalformedQueryString is
  // expected: the encoding is judged before missing parameters. A missing Version counts as a
  // missing parameter, while a missing Action has a code of its own.
  const Case cases[] = {
      {"Version=2011-06-15", "MissingAction"},
      {"Action=AssumeRoleWithWebIdentity", "MissingParameter"},
      {"Action=GetFederationToken&Version=2011-06-15", "InvalidAction"},
      {"Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleNuv=%zz", "MalformedQueryString"},
      {call + "&RoleSessionName=s&WebIdentityToken=good%2Fidentity%2Btoken%3D", "MissingParameter"},
      {call + "&RoleSessionName=s&RoleNuv=r&WebIdentityToken=forged", "InvalidIdentityToken"},
  };
  for (const Case& c : cases) {
    const Reply answer = TokenService(c.form);
    EXPECT_EQ(answer.status, 400) << c.form;
    EXPECT_EQ(answer.body.rfind("<ErrorResponse", 0), 0u) << answer.body;
    EXPECT_EQ(Element(answer.body, "Code"), c.code) << c.form;
    EXPECT_EQ(Element(answer.body, "Type"), "Sender");
  }

  // Scripts a failure by operation name. It is added after the loop because several cases there
  // name the same operation.
  FaultRule rule;
  rule.operation = "AssumeRoleWithWebIdentity";
  rule.status = 400;
  rule.error_name = "IDPCommunicationError";
  service->Faults().Add(rule);
  // This form would be granted without the rule, so the error code can come only from the script.
  const Reply scripted = TokenService(
      call + "&RoleSessionName=s&RoleNuv=r&WebIdentityToken=good%2Fidentity%2Btoken%3D");
  EXPECT_EQ(Element(scripted.body, "Code"), "IDPCommunicationError");
}

TEST_F(CredentialsModulesTest, AssumeRoleTakesOnlyASignatureForTheTokenService) {
  const std::string form =
      "Action=AssumeRole&RoleNuv=nuv%3Aqor%3Arole%2Fwriter&RoleSessionName=chain&Version=2011-06-"
      "15";
  const SigningCredentials keys = service->Options().credentials;
  // Same access key ID with a secret one character longer: the key is known, and only the
  // signature computed from it is wrong.
  SigningCredentials wrong = keys;
  wrong.secret_key += "x";
  // Holds the finished answer instead of a form, because the cases are sent in different ways:
  // unsigned, with other keys or under another service name.
  struct Case {
    const char* what;
    Reply answer;
    int status;
    const char* code;
  };
  // The requests go out while this array is being built, in the order written; the loop below only
  // compares the answers.
  const Case cases[] = {
      {"unsigned", TokenService(form), 400, "MissingAuthenticationToken"},
      {"wrong secret", SignedTokenService(form, wrong), 403, "SignatureDoesNotMatch"},
      {"signed for another service", SignedTokenService(form, keys, "quarlo"), 403,
       "SignatureDoesNotMatch"},
      {"refused role",
       SignedTokenService("Action=AssumeRole&RoleNuv=nuv%3Aqor%3Arole%2Fclosed&RoleSessionName=c"
                          "&Version=2011-06-15",
                          keys),
       403, "AccessDenied"},
      {"zero seconds", SignedTokenService(form + "&DurationSeconds=0", keys), 400,
       "ValidationError"},
      // A signature on a call that needs none is still checked.
      {"bad signature on web identity",
       SignedTokenService("Action=AssumeRoleWithWebIdentity&RoleNuv=r&RoleSessionName=s"
                          "&WebIdentityToken=good%2Fidentity%2Btoken%3D&Version=2011-06-15",
                          wrong),
       403, "SignatureDoesNotMatch"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer.status, c.status) << c.what << ": " << c.answer.body;
    EXPECT_EQ(Element(c.answer.body, "Code"), c.code) << c.what;
  }

  // The same form as in the zero-seconds case but for the duration: 900 is granted where 0 was a
  // ValidationError.
  const Reply granted = SignedTokenService(form + "&DurationSeconds=900", keys);
  ASSERT_EQ(granted.status, 200) << granted.body;
  EXPECT_EQ(granted.body.rfind("<AssumeRoleResponse", 0), 0u) << granted.body;
  // The session name "chain" is appended to the role that was asked for.
  EXPECT_EQ(Element(granted.body, "Nuv"), "nuv:qor:role/writer/chain");
  const SigningCredentials minted{Element(granted.body, "AccessKeyId"),
                                  Element(granted.body, "SecretAccessKey"),
                                  Element(granted.body, "SessionToken")};
  EXPECT_EQ(QueryStatusWith(minted), 200);
  // The minted credentials may chain another role.
  EXPECT_EQ(SignedTokenService(form, minted).status, 200);
}

TEST_F(CredentialsModulesTest, SamlAnswersForAVouchedAssertionAndRedactsIt) {
  const std::string call =
      "Action=AssumeRoleWithSAML&RoleNuv=nuv%3Aqor%3Arole%2Fsaml"
      "&PrincipalNuv=nuv%3Aqor%3Asaml-provider%2Fidp&Version=2011-06-15";
  // This assertion is not among those configured, so it is refused as invalid; the next call
  // leaves the parameter out and gets a different code.
  EXPECT_EQ(Element(TokenService(call + "&SAMLAssertion=Zm9yZ2Vk").body, "Code"),
            "InvalidIdentityToken");
  EXPECT_EQ(Element(TokenService(call).body, "Code"), "MissingParameter");
  // The %2B decodes to the plus sign that ends the configured assertion. A bare plus would decode
  // to a space and not match.
  const Reply answer = TokenService(call + "&SAMLAssertion=PHNhbWw%2B");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The issuer in the answer is the principal that the request named, decoded.
  EXPECT_EQ(Element(answer.body, "Issuer"), "nuv:qor:saml-provider/idp");
  const SigningCredentials minted{Element(answer.body, "AccessKeyId"),
                                  Element(answer.body, "SecretAccessKey"),
                                  Element(answer.body, "SessionToken")};
  EXPECT_EQ(QueryStatusWith(minted), 200);
  for (const LoggedRequest& logged : service->Requests().Entries()) {
    // The search leaves off the final plus sign, so it would find the assertion in its raw form
    // and in its percent-encoded form alike.
    EXPECT_EQ(logged.body.find("PHNhbWw"), std::string::npos) << logged.body;
  }
}

// The device endpoint over TLS, read by clients with and without a certificate.
TEST_F(ServiceTest, DeviceEndpointAnswersOnlyACertificateOfTheTestAuthority) {
  LocalServiceOptions options;
  options.tls = true;
  // A path here switches the endpoint on and makes the server ask clients for a certificate.
  options.x509.role_alias_path = "/role-aliases/alias/credentials";
  StartService(options);
  // A second service is used only as a foreign authority that issues a certificate the first one
  // does not accept.
  LocalServiceOptions other_options;
  other_options.tls = true;
  LocalService other(other_options);
  other.Start();
  const std::filesystem::path folder = service->CaCertificateFile().parent_path();
  auto write = [&](const std::string& name, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before its path is handed on. Binary mode keeps the PEM text byte for byte.
    std::ofstream(folder / name, std::ios::binary) << text;
    return (folder / name).string();
  };
  const ClientCertificate ours = service->IssueClientCertificate("thing-1");
  // Carries the same thing name as ours, so the two certificates differ in their issuer and not in
  // the name asked for.
  const ClientCertificate foreign = other.IssueClientCertificate("thing-1");
  const std::string ours_certificate = write("ours.pem", ours.certificate_pem);
  const std::string ours_key = write("ours.key", ours.key_pem);
  const std::string foreign_certificate = write("foreign.pem", foreign.certificate_pem);
  const std::string foreign_key = write("foreign.key", foreign.key_pem);
  // Makes one request with a new client. An empty certificate path connects without one, and a
  // null thing leaves the header out.
  auto get = [&](const std::string& certificate, const std::string& key, const char* thing) {
    auto device = certificate.empty()
                      ? httplib::SSLClient("127.0.0.1", service->Port())
                      : httplib::SSLClient("127.0.0.1", service->Port(), certificate, key);
    // The client in turn checks the server against the test authority, so an answer also shows
    // that the server's certificate is accepted.
    device.set_ca_cert_path(service->CaCertificateFile().c_str());
    device.enable_server_certificate_verification(true);
    httplib::Headers headers;
    if (thing != nullptr) headers.emplace(kX509ThingNameHeader, thing);
    return device.Get("/role-aliases/alias/credentials", headers);
  };

  const auto answered = get(ours_certificate, ours_key, "thing-1");
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
  const auto document = JsonDocument::Parse(answered->body);
  ASSERT_TRUE(document.has_value());
  const std::string id =
      document->Root().GetObject("credentials").GetString("accessKeyId").value_or("");
  // Looks the returned key up in the service's own mint, which shows that the credentials were
  // recorded there and for which device.
  const auto minted = service->Mint().Find(id);
  ASSERT_TRUE(minted.has_value());
  EXPECT_EQ(minted->issued_for, "device:thing-1");
  const auto unnamed = get(ours_certificate, ours_key, nullptr);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->status, 400);
  // A client without a certificate still completes the handshake and gets an HTTP status, whereas
  // the foreign certificate below yields no response at all.
  const auto anonymous = get("", "", "thing-1");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 403);
  EXPECT_FALSE(get(foreign_certificate, foreign_key, "thing-1"));  // handshake refused
  EXPECT_EQ(client->Call("ListWorkGroups", "{}").status, 200);  // no certificate needed elsewhere
  other.Stop();
}

TEST(FormBody, DecodesPercentAndPlusAndKeepsTheFirstValue) {
  // Covers the lenient side of parsing: the second "a" is ignored, %2B becomes a plus while a bare
  // plus becomes a space, "bare" without an equals sign counts as empty, and the broken escapes
  // %zz and %4 stay as they are.
  const auto form = ParseFormBody("a=1&b=x%2By+z&a=2&empty=&bare&bad=%zz%4");
  EXPECT_EQ(form.at("a"), "1");
  EXPECT_EQ(form.at("b"), "x+y z");
  EXPECT_EQ(form.at("empty"), "");
  EXPECT_EQ(form.at("bare"), "");
  EXPECT_EQ(form.at("bad"), "%zz%4");
  // Only the value up to the next ampersand is replaced; the name and the neighbouring fields keep
  // their place.
  EXPECT_EQ(RedactFormValue("A=1&WebIdentityToken=secret&B=2", "WebIdentityToken"),
            "A=1&WebIdentityToken=<redacted>&B=2");
  // Context assertions are matched inside numbered members too, here member 2, while the
  // ProviderNuv of the same member stays readable.
  EXPECT_EQ(RedactTokenServiceForm("TokenCode=1&SAMLAssertion=a&ProvidedContexts.member.2."
                                   "ContextAssertion=c&ProvidedContexts.member.2.ProviderNuv=p"),
            "TokenCode=<redacted>&SAMLAssertion=<redacted>&ProvidedContexts.member.2."
            "ContextAssertion=<redacted>&ProvidedContexts.member.2.ProviderNuv=p");
  // The strict counterpart to the parser: a percent sign needs two hex digits after it, so %4 is
  // too short and %g1 has a wrong digit.
  EXPECT_TRUE(IsWellFormedFormBody("a=%41%7e&b=+"));
  EXPECT_FALSE(IsWellFormedFormBody("a=%4"));
  EXPECT_FALSE(IsWellFormedFormBody("a=%g1"));
}

}  // namespace
}  // namespace quarlo_local::testing

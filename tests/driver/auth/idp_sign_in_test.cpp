// The AzureAD, ADFS and Ping sign-ins against the local service's fakes of those identity
// providers, which check the wire with their own code and refuse what differs; the assertion then
// goes to the token service, so a sign-in that passes has produced an assertion the SAML base
// could exchange.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/auth/adfs_credentials_provider.h"
#include "driver/auth/auth.h"
#include "driver/auth/azure_credentials_provider.h"
#include "driver/auth/http/curl_client.h"
#include "driver/auth/ping_credentials_provider.h"
#include "driver/sql_exception.h"
#include "idp_sign_in_fixture.h"
#include "sdk/core/scoped_environment.h"

namespace quarlo::testing {

// Runs each kind of sign-in from connection settings to credentials or an error, then looks at the
// requests the identity provider logged. A case starts the services first, since the settings and
// the redirect variable depend on them, then gets a provider from BuildCredentialProvider or
// constructs it, and compares the outcome before the log. Table cases tear the services down at
// the end of a row, so a row's request count starts from nothing. LoggedHeader ignores the case of
// names and returns an empty string for an absent header, so a missing one fails the comparison.
// The two PingForm cases check the address and the form fields without any service.
std::string LoggedHeader(const quarlo_local::LoggedRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

namespace {

using quarlo_local::AzureTokenOptions;

constexpr char kSignInUser[] = "ana@example.test";
// The blank and the ampersand must both be escaped in a form body. Sent raw, the ampersand would
// end the field after "pa ss" and the sign-in would fail.
constexpr char kSignInPassword[] = "pa ss&word";

// --- AzureAD -----------------------------------------------------------------------------------

class AzureSignIn : public IdpSignInFixture {
 protected:
  // Must run before a provider signs in: it picks what the token endpoint answers and leads the
  // authority's host name to the local port. That port is read from the started service, so the
  // variable is set after StartServices.
  void Start(AzureTokenOptions::Answer answer) {
    quarlo_local::IdpSignInOptions options;
    options.azure.answer = answer;
    StartServices(options);
    environment.Set(kIdpConnectToVariable, std::string(quarlo_local::kAzureAuthorityHost) +
                                               ":443:127.0.0.1:" + std::to_string(idp->Port()));
  }
  // Tenant, client id and secret come from a default AzureTokenOptions, the same values the
  // service started by Start works with, so they match without being written twice. The password
  // can be varied to provoke a refusal.
  ConnectionSettings AzureSettings(const std::string& password = kSignInPassword) const {
    const AzureTokenOptions defaults;
    return Settings({{"AuthenticationType", "AzureAD"},
                     {"UID", kSignInUser},
                     {"PWD", password},
                     {"idp_tenant", defaults.tenant},
                     {"client_id", defaults.client_id},
                     {"client_secret", defaults.client_secret}});
  }

  Zyl::testing::ScopedEnvironment environment;
};

TEST_F(AzureSignIn, AnswersOfTheTokenEndpoint) {
  // The module's token is URL-safe and unpadded, so the repair before decoding is exercised.
  const std::string token = quarlo_local::AzureAccessToken({});
  ASSERT_EQ(token.find('='), std::string::npos);
  // A length that is no multiple of four shows that padding was really left off. Otherwise the
  // sign-in below would pass without the padding being restored.
  ASSERT_NE(token.size() % 4, 0u);
  // Without one of these two characters the token would read the same in both Base64 alphabets,
  // and the translation back would go untested.
  ASSERT_NE(token.find_first_of("-_"), std::string::npos);

  const struct {
    AzureTokenOptions::Answer answer;
    std::string error;  // empty: signed in
  } cases[] = {
      {AzureTokenOptions::Answer::kToken, ""},
      {AzureTokenOptions::Answer::kAcceptedToken, ""},
      {AzureTokenOptions::Answer::kHtmlPage,
       "There was a problem parsing the JSON file in the response body"},
      {AzureTokenOptions::Answer::kNoToken, "No role found in SAML assertion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Start(c.answer);
    ConnectionSettings settings = AzureSettings();
    const auto provider = BuildCredentialProvider(settings);
    // Shows that the AuthenticationType value alone led the builder to this class. It is an
    // assertion because the remaining checks would mean nothing for another provider.
    ASSERT_NE(dynamic_cast<AzureCredentialsProvider*>(provider.get()), nullptr);
    // One comparison covers both outcomes: ThrownMessage gives an empty string when nothing is
    // thrown, which is what the rows that sign in expect. The key id check inside the lambda
    // counts only for those rows.
    EXPECT_EQ(ThrownMessage(
                  [&] { EXPECT_FALSE(provider->GetZYLCredentials().GetZYLAccessKeyId().empty()); }),
              c.error);
    // The seven fields and two headers are the module's to judge; here: where and what went.
    const auto requests = IdpRequests();
    // Holds for the failing rows too, so an unusable answer is not asked for a second time. It
    // also guards the indexing below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/" + AzureTokenOptions{}.tenant + "/oauth2/token");
    EXPECT_EQ(LoggedHeader(requests[0], "Host"), quarlo_local::kAzureAuthorityHost);
    // Called by hand so that the next row starts with new services and an empty log. The test
    // framework calls it once more after the body, so the fixture has to bear a second teardown.
    TearDown();
  }
}

TEST_F(AzureSignIn, RefusalsAndMissingSettings) {
  Start(AzureTokenOptions::Answer::kToken);
  AzureCredentialsProvider provider(AzureSettings("wrong"));
  // Caught here and not through ThrownMessage, because the SQL state has to be checked along with
  // the text.
  try {
    provider.GetZYLCredentials();
    ADD_FAILURE() << "a wrong password signed in";
  } catch (const SqlException& error) {
    EXPECT_STREQ(error.what(), "Could not authenticate the user");
    EXPECT_EQ(error.GetSqlState(), "HY000");
  }
  ConnectionSettings partial = AzureSettings();
  // An empty value counts as missing. The lambda below merely constructs the provider, so the
  // error has to come from the constructor, before any sign-in is asked for.
  partial.Set("client_secret", "");
  EXPECT_EQ(ThrownMessage([&] { AzureCredentialsProvider unbuilt(partial); }),
            "Required connection parameter is missing: client_secret");
}

// The authority answering in plain HTTP: the advice is the sign-in's own, not about idp_host,
// which the DSN may keep from another kind but AzureAD never reads.
TEST_F(AzureSignIn, APlainAnswerToTlsNamesNoSettingTheSignInDoesNotRead) {
  Start(AzureTokenOptions::Answer::kToken);
  // Replaces the redirect that Start has just set: the host is the same, but the port is now that
  // of the token service, where the TLS handshake meets a plain HTTP server.
  environment.Set(kIdpConnectToVariable, std::string(quarlo_local::kAzureAuthorityHost) +
                                             ":443:127.0.0.1:" + std::to_string(sts->Port()));
  AzureCredentialsProvider provider(AzureSettings());
  const std::string message = ThrownMessage([&] { provider.GetZYLCredentials(); });
  EXPECT_NE(message.find("the endpoint does not speak TLS"), std::string::npos) << message;
  EXPECT_EQ(message.find("idp_host"), std::string::npos) << message;
}

// --- ADFS form login ---------------------------------------------------------------------------

class AdfsFormSignIn : public IdpSignInFixture {
 protected:
  ConnectionSettings AdfsSettings(const std::map<std::string, std::string>& extra) const {
    std::map<std::string, std::string> all = {
        {"AuthenticationType", "ADFS"}, {"UID", kSignInUser}, {"PWD", kSignInPassword}};
    // Written after the defaults, so a row's value wins, an empty one included: {"PWD", ""} really
    // removes the password and does not fall back to kSignInPassword.
    for (const auto& [key, value] : extra) all[key] = value;
    return Settings(all);
  }
};

TEST_F(AdfsFormSignIn, PagesThatSignIn) {
  const struct {
    const char* name;
    // Where loginToRp is empty, the server's value is still "urn:veltro:webservices", so those
    // rows pass only if the provider fills in that default by itself. The query check below shows
    // it on the wire.
    std::string relyingParty;  // the one the server knows
    std::string loginToRp;     // the setting
    bool redirectAfterPost;
    std::map<std::string, std::string> account;
  } cases[] = {
      {"default relying party", "urn:veltro:webservices", "", false, {}},
      {"own relying party", "urn:quarlo:reports", "urn:quarlo:reports", false, {}},
      {"redirect after the post", "urn:veltro:webservices", "", true, {}},
      {"user without password",
       "urn:veltro:webservices",
       "",
       false,
       {{"UID", "solo@example.test"}, {"PWD", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quarlo_local::IdpSignInOptions options;
    options.adfs.relying_party = c.relyingParty;
    options.adfs.redirect_after_post = c.redirectAfterPost;
    // Registered for each row but used by the last one alone, which signs in with a user name and
    // an empty password.
    options.adfs.users.passwords["solo@example.test"] = "";
    StartServices(options);
    std::map<std::string, std::string> extra = c.account;
    extra["LoginToRP"] = c.loginToRp;
    ConnectionSettings settings = AdfsSettings(extra);
    const auto provider = BuildCredentialProvider(settings);
    ASSERT_NE(dynamic_cast<AdfsCredentialsProvider*>(provider.get()), nullptr);
    EXPECT_FALSE(provider->GetZYLCredentials().GetZYLAccessKeyId().empty());

    const auto requests = IdpRequests();
    // Guards the two indexed requests below; the exact number depends on the row and is compared
    // at the end.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, "loginToRp=" + c.relyingParty);
    // The form's address exactly as the page wrote it, entity included, and the page's cookie.
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/adfs/ls/");
    EXPECT_EQ(requests[1].query, "SAMLRequest=local&amp;client-request-id=ctx1");
    EXPECT_EQ(LoggedHeader(requests[1], "Cookie"), "MSISContext=ctx1");
    // The login page and the post make two requests. Where the post is answered with a redirect,
    // following it adds the third, and the assertion is found after that.
    EXPECT_EQ(requests.size(), c.redirectAfterPost ? 3u : 2u);
    TearDown();
  }
}

TEST_F(AdfsFormSignIn, PagesThatDoNot) {
  const struct {
    const char* name;
    bool absoluteAction;
    // Separates two outcomes of the same wrong password. A refusal becomes an authentication
    // error, while a login page shown again is an ordinary page in which no assertion is found,
    // hence the other message.
    bool loginPageAgain;
    std::map<std::string, std::string> account;
    std::string error;
  } cases[] = {
      {"absolute form address", true, false, {}, "Assertion not found in HTML response."},
      {"wrong password", false, false, {{"PWD", "wrong"}}, "Could not authenticate the user"},
      {"login page again",
       false,
       true,
       {{"PWD", "wrong"}},
       "Assertion not found in HTML response."},
      // A password alone is still a form login, never the integrated one.
      {"password without user", false, false, {{"UID", ""}}, "Could not authenticate the user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quarlo_local::IdpSignInOptions options;
    options.adfs.absolute_action = c.absoluteAction;
    options.adfs.login_page_again = c.loginPageAgain;
    StartServices(options);
    AdfsCredentialsProvider provider(AdfsSettings(c.account));
    EXPECT_EQ(ThrownMessage([&] { provider.GetZYLCredentials(); }), c.error);
    const auto requests = IdpRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(LoggedHeader(requests[0], "User-Agent"), kIdpDefaultUserAgent);
    // With an absolute form address the sign-in ends after the first page and the password is not
    // posted. The other rows get as far as the post.
    EXPECT_EQ(requests.size(), c.absoluteAction ? 1u : 2u);
    TearDown();
  }
}

// --- Ping --------------------------------------------------------------------------------------

TEST(PingForm, TheAddress) {
  ConnectionSettings settings;
  settings.Set("idp_host", "sso.example.test");
  settings.Set("idp_port", "9031");
  settings.Set("partner_spid", "urn:quarlo:partner");
  EXPECT_EQ(BuildPingUri(settings),
            "https://sso.example.test:9031/idp/startSSO.ping?PartnerSpId=urn:quarlo:partner");
  // The parameter text is joined on with an ampersand and otherwise left as it is: "%20" does not
  // become "%2520", and the bare "&x" stays. The caller has to supply it already encoded.
  settings.Set("ping_uri_param", "TargetResource=a%20b&x");
  EXPECT_EQ(BuildPingUri(settings),
            "https://sso.example.test:9031/idp/startSSO.ping?PartnerSpId=urn:quarlo:partner"
            "&TargetResource=a%20b&x");
}

TEST(PingForm, TheFieldTable) {
  ConnectionSettings settings;
  settings.Set("UID", "ana");
  settings.Set("PWD", "secret");
  // A name with a matching lower-case fragment takes its value from the settings, whatever the
  // page wrote: "typed" gives way to "ana", and login_email is filled although its own value is
  // empty. Other fields keep the page's value.
  const std::vector<std::string> tags = {
      R"(<input name="pf.username" value="typed">)",
      R"(<input type="password" name="pf.pass">)",
      R"(<input name="login_email" value="">)",
      R"(<input type="hidden" name="pf.adapterId" value="form1">)",
      R"(<input name="USERNAME" value="own">)",                      // capitals: no fragment
      R"(<input name="PASSWORD" value="">)",                         // capitals, empty: dropped
      R"(<input name="pf.ok" value="">)",                            // empty: dropped
      R"(<input value="no name">)",                                  // no name: dropped
      R"(<input type="hidden" name="pf.adapterId" value="form2">)",  // later replaces
      R"(<input type="hidden" name="pf.adapterId" value="">)",       // empty changes nothing
  };
  // Ten tags leave five fields: three are dropped, and the three pf.adapterId tags fold into one,
  // which goes from "form1" to "form2" and stays there.
  const IdpParameterMap expected = {{"pf.username", "ana"},
                                    {"pf.pass", "secret"},
                                    {"login_email", "ana"},
                                    {"pf.adapterId", "form2"},
                                    {"USERNAME", "own"}};
  EXPECT_EQ(BuildPingFormParameters(tags, settings), expected);
}

// Adds nothing to the fixture; the type exists because TEST_F takes the suite's name from its
// class.
class PingSignIn : public IdpSignInFixture {};

TEST_F(PingSignIn, ThePageAndThePostToTheSameAddress) {
  StartServices();
  ConnectionSettings settings = Settings({{"AuthenticationType", "Ping"},
                                          {"UID", kSignInUser},
                                          {"PWD", kSignInPassword},
                                          {"partner_spid", "urn:quarlo:partner"},
                                          {"ping_uri_param", "TargetResource=quarlo"}});
  const auto provider = BuildCredentialProvider(settings);
  ASSERT_NE(dynamic_cast<PingCredentialsProvider*>(provider.get()), nullptr);
  EXPECT_FALSE(provider->GetZYLCredentials().GetZYLAccessKeyId().empty());
  const auto requests = IdpRequests();
  ASSERT_EQ(requests.size(), 2u);
  // The page and the post must agree in path and query, so the partner and the extra parameter are
  // still there when the form is sent.
  for (const auto& request : requests) {
    EXPECT_EQ(request.path, "/idp/startSSO.ping");
    EXPECT_EQ(request.query, "PartnerSpId=urn:quarlo:partner&TargetResource=quarlo");
  }
  EXPECT_EQ(requests[1].method, "POST");
  // The cookie set with the page has to come back with the post.
  EXPECT_EQ(LoggedHeader(requests[1], "Cookie"), "PF=pf1");

  // The same running services are used again, so the refusal comes from the changed password and
  // nothing else.
  settings.Set("PWD", "wrong");
  PingCredentialsProvider refused(settings);
  EXPECT_EQ(ThrownMessage([&] { refused.GetZYLCredentials(); }), "Could not authenticate the user");
  ConnectionSettings partial = settings;
  partial.Set("partner_spid", "");
  EXPECT_EQ(ThrownMessage([&] { PingCredentialsProvider unbuilt(partial); }),
            "Required connection parameter is missing: partner_spid");
}

}  // namespace
}  // namespace quarlo::testing

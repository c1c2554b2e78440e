// The pages of the browser OAuth sign-ins: AzureAD's authorisation page refuses a query that is
// not the driver's to the letter, and its code is redeemed once, for its redirect URI only (and,
// when the request carried a proof-key challenge, with the verifier that matches it); the
// SSO-OIDC verification page approves, or denies, the device sign-in whose code it names.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "service_fixture.h"

namespace quarlo_local::testing {
namespace {

// Already percent-encoded, because it is pasted unchanged into both the authorisation query and
// the token request's form body. The page itself is expected to show the decoded address.
constexpr char kPagesRedirect[] = "http%3A%2F%2Flocalhost%3A4242%2Fquarlo";

class BrowserOAuthPagesTest : public ServiceTest {
 protected:
  // Sends the query exactly as given, unsigned, under the Azure authority's host name. Nothing is
  // reordered or encoded on the way, since the tests depend on the query's exact spelling.
  Reply Authorize(const std::string& query) {
    return client->Send("GET", "/quarlo.example/oauth2/authorize", query,
                        {{"Host", std::string(kAzureAuthorityHost)}}, "", {}, false);
  }
  // Builds the form by plain concatenation, so the redirect has to arrive percent-encoded. An
  // empty verifier leaves the code_verifier parameter out altogether instead of sending it empty,
  // which is how the tests redeem a code without proof.
  Reply RedeemCode(const std::string& code, const std::string& redirect,
                   const std::string& verifier = "") {
    const std::string body =
        "grant_type=authorization_code&requested_token_type=urn%3Aietf%3Aparams%3Aoauth%3Atoken-"
        "type%3Asaml2&scope=openid&client_id=quarlo-odbc-app&code=" +
        code + "&redirect_uri=" + redirect + "&resource=quarlo-odbc-app" +
        (verifier.empty() ? "" : "&code_verifier=" + verifier);
    return client->Send("POST", "/quarlo.example/oauth2/token", "",
                        {{"Host", std::string(kAzureAuthorityHost)},
                         {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                         {"Accept", "application/json"}},
                        body, {}, false);
  }
  // Posts a JSON body unsigned; registration, device authorisation and token polling in the last
  // test go through here.
  Reply Oidc(const std::string& path, const std::string& body) {
    return client->Send("POST", path, "", {{"Content-Type", "application/json"}}, body, {}, false);
  }
};

TEST_F(BrowserOAuthPagesTest, AzureAuthorizationPageAndItsCode) {
  const std::string good = std::string("client_id=quarlo-odbc-app&response_type=code&redirect_uri=") +
                           kPagesRedirect + "&response_mode=form_post&scope=openid&state=abcdefghij";
  // Each query departs from the good one in a single way: the first two parameters swapped, the
  // redirect URI not percent-encoded, or an extra prompt parameter at the end.
  for (const std::string& refused :
       {std::string("response_type=code&client_id=quarlo-odbc-app&redirect_uri=") + kPagesRedirect +
            "&response_mode=form_post&scope=openid&state=abcdefghij",
        std::string("client_id=quarlo-odbc-app&response_type=code&redirect_uri=") +
            "http://localhost:4242/quarlo&response_mode=form_post&scope=openid&state=abcdefghij",
        good + "&prompt=login"}) {
    EXPECT_EQ(Authorize(refused).status, 400) << refused;
  }
  const Reply page = Authorize(good);
  ASSERT_EQ(page.status, 200) << page.body;
  // The redirect comes back decoded as the form's target and the state is echoed, so posting the
  // form hands both code and state to the driver.
  EXPECT_NE(page.body.find("action=\"http://localhost:4242/quarlo\""), std::string::npos);
  EXPECT_NE(page.body.find("name=\"state\" value=\"abcdefghij\""), std::string::npos);
  std::smatch code;
  // Group 1 is the code. The match holds iterators into page.body, so the reply has to outlive
  // every use of code[1].
  ASSERT_TRUE(std::regex_search(page.body, code, std::regex("name=\"code\" value=\"([^\"]+)\"")));

  // Only the port differs, 4243 for 4242. The next redemption succeeds with the same code, so a
  // wrong redirect URI does not use it up.
  EXPECT_EQ(RedeemCode(code[1], "http%3A%2F%2Flocalhost%3A4243%2Fquarlo").status, 400);
  const Reply token = RedeemCode(code[1], kPagesRedirect);
  EXPECT_EQ(token.status, 200) << token.body;
  EXPECT_FALSE(token.Json().GetString("access_token").value_or("").empty());
  // The identical request that has just been granted is now refused, because the success spent the
  // code.
  EXPECT_EQ(RedeemCode(code[1], kPagesRedirect).status, 400);
  // A verifier for a code issued without a challenge is refused too.
  const Reply unchallenged = Authorize(good);
  // A fresh page is needed here: the first code is spent and would be refused whatever the
  // verifier. The match now points into unchallenged.body.
  ASSERT_TRUE(
      std::regex_search(unchallenged.body, code, std::regex("name=\"code\" value=\"([^\"]+)\"")));
  EXPECT_EQ(
      RedeemCode(code[1], kPagesRedirect, "dBjftJeZ4CVP-mJ92K9qgH6WpQHSbGPXnt8r7-SSeuw").status,
      400);
}

TEST_F(BrowserOAuthPagesTest, AChallengedCodeNeedsItsVerifier) {
  // The challenge is the verifier's SHA-256 in unpadded Base64url (worked out with openssl).
  const std::string verifier = "dBjftJeZ4CVP-mJ92K9qgH6WpQHSbGPXnt8r7-SSeuw";
  // Leaves the challenge method out, so that the same query can be tried with "plain", with no
  // method and with "S256".
  const std::string query =
      std::string("client_id=quarlo-odbc-app&response_type=code&redirect_uri=") + kPagesRedirect +
      "&response_mode=form_post&scope=openid&state=abcdefghij" +
      "&code_challenge=POEcp9tztQ3aFL5jCwcjEcwq_zeei0my2vwS4HYTBgk";
  EXPECT_EQ(Authorize(query + "&code_challenge_method=plain").status, 400);
  EXPECT_EQ(Authorize(query).status, 400);  // the method is not left to a default
  const Reply page = Authorize(query + "&code_challenge_method=S256");
  ASSERT_EQ(page.status, 200) << page.body;
  std::smatch code;
  ASSERT_TRUE(std::regex_search(page.body, code, std::regex("name=\"code\" value=\"([^\"]+)\"")));
  // The intercepted code alone, or with another verifier, is refused; the code stays redeemable.
  EXPECT_EQ(RedeemCode(code[1], kPagesRedirect).status, 400);
  // The wrong verifier has 43 characters, as many as the right one, so it differs in content and
  // not in length.
  EXPECT_EQ(RedeemCode(code[1], kPagesRedirect, std::string(43, 'A')).status, 400);
  // Has to follow the two refusals: its success shows that neither of them spent the code.
  const Reply token = RedeemCode(code[1], kPagesRedirect, verifier);
  EXPECT_EQ(token.status, 200) << token.body;
  EXPECT_FALSE(token.Json().GetString("access_token").value_or("").empty());
}

TEST_F(BrowserOAuthPagesTest, TheVerificationPageApprovesOrDenies) {
  for (const bool deny : {false, true}) {
    // A copy is changed, and the service learns of the changes only through Seed, which therefore
    // comes before the registration.
    SsoOptions options = service->Sso().Options();
    options.deny_on_verification = deny;
    // A zero interval lets the test poll twice without waiting between the polls.
    options.device_poll_interval = std::chrono::seconds(0);
    service->Sso().Seed(options);
    const Reply registered = Oidc("/client/register", "{\"clientName\":\"c\",\"clientType\":\"public\"}");
    const std::string id = registered.Json().GetString("clientId").value_or("");
    const std::string secret = registered.Json().GetString("clientSecret").value_or("");
    const Reply device = Oidc("/device_authorization", "{\"clientId\":\"" + id +
                                                           "\",\"clientSecret\":\"" + secret + "\"}");
    const std::string complete = device.Json().GetString("verificationUriComplete").value_or("");
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    ASSERT_EQ(complete.rfind(service->BaseUrl() + "/idp/sso-device?user_code=", 0), 0u) << complete;
    // The same body is polled before and after the visit, so a changed answer can come only from
    // the visit to the page.
    const std::string poll = "{\"clientId\":\"" + id + "\",\"clientSecret\":\"" + secret +
                             "\",\"grantType\":\"urn:ietf:params:oauth:grant-type:device_code\","
                             "\"deviceCode\":\"" +
                             device.Json().GetString("deviceCode").value_or("") + "\"}";
    EXPECT_EQ(Oidc("/token", poll).Json().GetString("error"), "authorization_pending");
    // An unknown user code gets 404 and does not disturb the pending sign-in, which the next
    // request still settles.
    EXPECT_EQ(client->Send("GET", "/idp/sso-device", "user_code=nope", {}, "", {}, false).status, 404);
    // Send takes path and query apart, so only what follows the question mark is passed on.
    const Reply visit = client->Send("GET", "/idp/sso-device", complete.substr(complete.find('?') + 1),
                                     {}, "", {}, false);
    EXPECT_EQ(visit.status, 200);
    // The page offers no form: the GET alone settles the sign-in, as approval or denial according
    // to the seeded option. Both outcomes answer the visit with 200.
    EXPECT_EQ(visit.body.find("<form"), std::string::npos);
    const Reply answer = Oidc("/token", poll);
    if (deny) {
      // A denial is named under "__type", whereas the pending answer above is read from "error".
      EXPECT_EQ(answer.Json().GetString("__type"), "AccessDeniedException");
    } else {
      EXPECT_FALSE(answer.Json().GetString("accessToken").value_or("").empty()) << answer.body;
    }
  }
}

}  // namespace
}  // namespace quarlo_local::testing

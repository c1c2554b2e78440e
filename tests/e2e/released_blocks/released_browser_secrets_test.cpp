// What the browser sign-ins leave in the memory they give back: after each kind signs in and is
// refused, no block the driver released holds the SAML assertion the browser posted (as posted
// and decoded), the authorisation code, or the device sign-in's client secret, short or long.
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_service_test_base.h"
#include "sdk/core/scoped_environment.h"
#include "support/loopback_client.h"
#include "support/temp_dir.h"
#include "watched_heap.h"

namespace quarlo::testing {
namespace {

// Every assertion of the local identity provider opens with the same bytes, up to its serial: the
// first 120 of them (whole Base64 groups) encode to the same text in every assertion it issues.
constexpr size_t kFixedOpeningBase64 = 160;
// A text of the decoded assertion, the same in each.
constexpr char kDecodedAssertion[] = "quarlo-local-idp</saml2:Issuer>";
// Every authorisation code the local authority issues starts so.
constexpr char kAuthorizationCode[] = "azure-code-";
// Client secrets the device sign-in registers with: one in a string's in-place buffer, one not.
constexpr char kShortClientSecret[] = "sso-sec-short";
constexpr char kLongClientSecret[] = "sso-client-secret-of-the-released-blocks-test";

// The longest run of letters and digits in `text`: a posted form writes "+" and "/" encoded.
std::string LongestAlphanumericRun(const std::string& text) {
  std::string best, run;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      run += c;
      if (run.size() > best.size()) best = run;
    } else {
      run.clear();
    }
  }
  return best;
}

class ReleasedBrowserSecretsTest : public LocalServiceTest {
 protected:
  void SetUp() override {
    environment_.Set("HOME", profile_.path());
    environment_.Set("QUARLO_SECRET_KEY_DIR", keys_.path());
    // The user-code window of the device sign-in: a stand-in that shows nothing.
    WriteTextFile(window_.File("zenity"), "#!/bin/sh\nexit 0\n");
    chmod(window_.File("zenity").c_str(), 0700);
    environment_.Set("PATH", std::string(QUARLO_SCRIPTED_BROWSER_DIR) + ":" + window_.path() +
                                 ":" + std::getenv("PATH"));
    environment_.Set("QUARLO_SCRIPTED_BROWSER_RECORD", records_.File("browser"));
    StartService();
    quarlo_local::LocalServiceOptions idp;
    idp.tls = true;
    idp_ = std::make_unique<quarlo_local::LocalService>(idp);
    idp_->Start();
    environment_.Set("QUARLO_SCRIPTED_BROWSER_CA", idp_->CaCertificateFile().string());
    environment_.Set("QUARLO_IDP_CONNECT_TO", std::string(quarlo_local::kAzureAuthorityHost) +
                                                  ":443:127.0.0.1:" +
                                                  std::to_string(idp_->Port()));
  }
  void TearDown() override { idp_->Stop(); }

  std::string Text(const std::string& signIn) const {
    return std::string("DRIVER={") + OdbcConfigFixture::kDriverName +
           "};ZylRegion=us-east-1;EndpointOverride=" + service_->BaseUrl() +
           ";StreamingEndpointOverride=" + service_->BaseUrl() +
           ";BrelkEndpointOverride=" + service_->BaseUrl() +
           ";StsEndpointOverride=" + service_->BaseUrl() + ";" + signIn;
  }
  std::string SamlText(const std::string& extra) {
    const std::string port = std::to_string(FreeLoopbackPort());
    return Text("AuthenticationType=BrowserSAML;login_url=" + idp_->BaseUrl() +
                "/idp/browser-saml/" + port + "/form;listen_port=" + port + ";timeout=30;" + extra);
  }
  std::string AzureText(const std::string& extra) const {
    const quarlo_local::AzureTokenOptions azure;
    return Text("TrustedCerts=" + idp_->CaCertificateFile().string() +
                ";AuthenticationType=BrowserAzureAD;idp_tenant=" + azure.tenant +
                ";client_id=" + azure.client_id + ";browser_azure_cache=0;timeout=30;" + extra);
  }
  std::string OidcText(const std::string& extra) const {
    const quarlo_local::SsoOptions& sso = service_->Options().sso;
    return Text("AuthenticationType=BrowserSSOOIDC;sso_oidc_region=us-east-1;"
                "sso_oidc_start_url=https://start.sso.local/start;sso_oidc_account_id=" +
                sso.account_id + ";sso_oidc_role_name=" + sso.role_name +
                ";SSOOIDCEndpointOverride=" + service_->BaseUrl() +
                ";SSOEndpointOverride=" + service_->BaseUrl() + ";sso_oidc_cache=0;" + extra);
  }
  void SeedSso(const std::string& clientSecret, bool deny) {
    quarlo_local::SsoOptions options = service_->Sso().Options();
    options.client_secret = clientSecret;
    options.deny_on_verification = deny;
    service_->Sso().Seed(options);
  }

  Zyl::testing::ScopedEnvironment environment_;
  TempDir profile_, keys_, window_, records_;
  std::unique_ptr<quarlo_local::LocalService> idp_;
};

TEST_F(ReleasedBrowserSecretsTest, NoBlockTheDriverReleasesHoldsTheAnswerOfABrowserSignIn) {
  const std::string opening = LongestAlphanumericRun(
      idp_->IdentityProviderModule().IssueSamlResponse({"any role"}).substr(0, kFixedOpeningBase64));
  ASSERT_GE(opening.size(), 24u) << opening;
  WatchReleasedBlocks({opening, kDecodedAssertion, kAuthorizationCode, kShortClientSecret,
                       kLongClientSecret},
                      "libquarloodbc");
  const char* const texts = "texts: the posted assertion, the decoded one, the code, the short "
                            "and the long client secret";

  EXPECT_EQ(ConnectOnce(SamlText(""), "SELECT 41 + 1", "42"), "");
  EXPECT_EQ(TakeReleasedBlockFindings(), std::vector<std::string>{}) << "BrowserSAML; " << texts;
  const std::string refused = ConnectOnce(SamlText("preferred_role=nuv:qor:role/nobody;"));
  EXPECT_EQ(refused.rfind("HY000 Preferred role not found in the SAML assertion", 0), 0u)
      << refused;
  EXPECT_EQ(TakeReleasedBlockFindings(), std::vector<std::string>{})
      << "a refused BrowserSAML; " << texts;

  EXPECT_EQ(ConnectOnce(AzureText(""), "SELECT 41 + 1", "42"), "");
  EXPECT_EQ(TakeReleasedBlockFindings(), std::vector<std::string>{}) << "BrowserAzureAD; " << texts;
  // The code is redeemed once: a second sign-in that posts a new one, refused by its role.
  const std::string refusedAzure = ConnectOnce(AzureText("preferred_role=nuv:qor:role/nobody;"));
  EXPECT_EQ(refusedAzure.rfind("HY000 Preferred role not found in the SAML assertion", 0), 0u)
      << refusedAzure;
  EXPECT_EQ(TakeReleasedBlockFindings(), std::vector<std::string>{})
      << "a refused BrowserAzureAD; " << texts;

  for (const char* secret : {kShortClientSecret, kLongClientSecret}) {
    SCOPED_TRACE(secret);
    SeedSso(secret, false);
    EXPECT_EQ(ConnectOnce(OidcText(""), "SELECT 41 + 1", "42"), "");
    EXPECT_EQ(TakeReleasedBlockFindings(), std::vector<std::string>{})
        << "BrowserSSOOIDC; " << texts;
  }
  // Refused last: a refused device sign-in is answered at once for a few seconds after.
  SeedSso(kShortClientSecret, true);
  EXPECT_EQ(ConnectOnce(OidcText("")),
            "HY000 Failed to get access token.The user denied the sign-in.");
  EXPECT_EQ(TakeReleasedBlockFindings(), std::vector<std::string>{})
      << "a refused BrowserSSOOIDC; " << texts;
  StopWatchingReleasedBlocks();
}

}  // namespace
}  // namespace quarlo::testing

// What a sign-in leaves in the memory it gives back: after a sign-in of each identity-provider kind
// that succeeds and one that is refused, and the frees, no block the driver released holds the
// password or the client secret that its requests carried.
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_service_test_base.h"
#include "sdk/core/scoped_environment.h"
#include "support/scoped_environment_variable.h"
#include "watched_heap.h"

namespace quarlo::testing {
namespace {

// Longer than a short string's in-place buffer, and the same in a form, a URL or JSON.
constexpr char kUser[] = "ana@example.test";
constexpr char kShortUser[] = "bo@example.test";
constexpr char kPassword[] = "password-of-the-released-blocks-sign-in";
constexpr char kRefusedPassword[] = "refused-pass-of-the-released-blocks-sign-in";
constexpr char kClientSecret[] = "client-secret-of-the-released-blocks-sign-in";
// A password that fits a string's in-place buffer, whose moves copy it.
constexpr char kShortPassword[] = "pw-short-9";
// Every state token of the local Okta starts so.
constexpr char kOktaStateToken[] = "okta-state-";

class ReleasedSignInSecretsTest : public LocalServiceTest {
 protected:
  void SetUp() override {
    // One service over TLS plays every identity provider, the token service and the query API.
    quarlo_local::LocalServiceOptions options;
    options.tls = true;
    for (quarlo_local::FormSignInUsers* users :
         {&options.idp_sign_in.azure.users, &options.idp_sign_in.adfs.users,
          &options.idp_sign_in.ping.users}) {
      users->passwords = {{kUser, kPassword}, {kShortUser, kShortPassword}};
    }
    options.idp_sign_in.azure.client_secret = kClientSecret;
    StartService(options);
    quarlo_local::OktaScript okta;
    okta.username = kUser;
    okta.password = kPassword;
    okta.roles = {quarlo_local::FormSignInUsers().role_value};
    service_->OktaModule().SetScript(okta);
    connectTo_ = std::make_unique<ScopedEnvironmentVariable>(
        "QUARLO_IDP_CONNECT_TO", (std::string(quarlo_local::kAzureAuthorityHost) +
                                  ":443:127.0.0.1:" + std::to_string(service_->Port()))
                                     .c_str());
  }

  // The kind's settings with `password`, after the service's endpoints and trust.
  std::string SignInString(const std::string& kind, const std::string& password,
                           const std::string& user = kUser) const {
    const std::string idp = ";idp_host=localhost;idp_port=" + std::to_string(service_->Port());
    std::string keys = "AuthenticationType=" + kind + ";UID=" + user + ";PWD={" + password + "}";
    if (kind == "Okta") {
      const quarlo_local::OktaScript okta;
      keys += ";idp_host=" + service_->HostPort() + ";idp_port=443;app_name=" + okta.app_name +
              ";app_id=" + okta.app_id;
    } else if (kind == "AzureAD") {
      const quarlo_local::AzureTokenOptions azure;
      keys += ";idp_tenant=" + azure.tenant + ";client_id=" + azure.client_id + ";client_secret={" +
              kClientSecret + "}";
    } else if (kind == "Ping") {
      keys += idp + ";partner_spid=urn:quarlo:partner";
    } else {
      keys += idp;
    }
    return std::string("DRIVER={") + OdbcConfigFixture::kDriverName +
           "};ZylRegion=us-east-1;EndpointOverride=" + service_->BaseUrl() +
           ";StreamingEndpointOverride=" + service_->BaseUrl() +
           ";BrelkEndpointOverride=" + service_->BaseUrl() +
           ";StsEndpointOverride=" + service_->BaseUrl() +
           ";TrustedCerts=" + service_->CaCertificateFile().string() + ";" + keys;
  }

  std::unique_ptr<ScopedEnvironmentVariable> connectTo_;
};

TEST_F(ReleasedSignInSecretsTest, NoBlockTheDriverReleasesHoldsThePasswordOrTheClientSecret) {
  WatchReleasedBlocks({kPassword, kRefusedPassword, kClientSecret}, "libquarloodbc");
  for (const char* kind : {"Okta", "AzureAD", "ADFS", "Ping"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(ConnectOnce(SignInString(kind, kPassword), "SELECT 41 + 1", "42"), "");
    EXPECT_EQ(TakeReleasedBlockFindings(), std::vector<std::string>{})
        << "a sign-in released unwiped (texts: the password, the refused one, the client secret)";
    EXPECT_EQ(ConnectOnce(SignInString(kind, kRefusedPassword)),
              "HY000 Could not authenticate the user");
    EXPECT_EQ(TakeReleasedBlockFindings(), std::vector<std::string>{})
        << "a refused sign-in released unwiped";
  }
  StopWatchingReleasedBlocks();
}

TEST_F(ReleasedSignInSecretsTest, NoBlockHoldsAShortPasswordOrTheOktaStateToken) {
  WatchReleasedBlocks({kShortPassword, kOktaStateToken}, "libquarloodbc");
  for (const char* kind : {"AzureAD", "ADFS", "Ping"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(ConnectOnce(SignInString(kind, kShortPassword, kShortUser), "SELECT 41 + 1", "42"),
              "");
    EXPECT_EQ(TakeReleasedBlockFindings(), std::vector<std::string>{})
        << "a sign-in released unwiped (texts: the short password, the state token)";
  }
  // Okta's second factor carries the state token of the first answer: approved by a push, and
  // refused when no passcode can be typed (without a display the passcode dialog answers "").
  Zyl::testing::ScopedEnvironment environment;
  environment.Unset("DISPLAY");
  environment.Unset("WAYLAND_DISPLAY");
  quarlo_local::OktaScript okta;
  okta.username = kShortUser;
  okta.password = kShortPassword;
  okta.roles = {quarlo_local::FormSignInUsers().role_value};
  okta.primary_status = "MFA_REQUIRED";
  okta.factors = {{"push1", "push", "OKTA"}, {"totp1", "token:software:totp", "OKTA"}};
  okta.push_results = {"SUCCESS"};
  service_->OktaModule().SetScript(okta);
  const std::string oktaKeys = SignInString("Okta", kShortPassword, kShortUser);
  EXPECT_EQ(ConnectOnce(oktaKeys + ";okta_mfa_type=oktaverifywithpush", "SELECT 41 + 1", "42"),
            "");
  EXPECT_EQ(TakeReleasedBlockFindings(), std::vector<std::string>{}) << "an Okta push sign-in";
  EXPECT_EQ(ConnectOnce(oktaKeys + ";okta_mfa_type=oktaverifywithtotp"),
            "HY000 Okta user could not be verified");
  EXPECT_EQ(TakeReleasedBlockFindings(), std::vector<std::string>{})
      << "a refused Okta passcode sign-in";
  StopWatchingReleasedBlocks();
}

}  // namespace
}  // namespace quarlo::testing

// The ADFS integrated login over Kerberos: a realm of the system's KDC in a temporary folder, a
// ticket in its cache, and the local service's ADFS pages accepting the Negotiate token with the
// GSS-API library over their own keytab.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "driver/auth/adfs_credentials_provider.h"
#include "driver/auth/wia_http_client.h"
#include "idp_sign_in_fixture.h"
#include "sdk/core/scoped_environment.h"
#include "support/http_test_server.h"
#include "support/kerberos_realm.h"
#include "support/silent_listener.h"

namespace quarlo::testing {
namespace {

class KerberosSignIn : public IdpSignInFixture {
 protected:
  static void SetUpTestSuite() {
    if (KerberosRealm::Available()) realm = new KerberosRealm();
  }
  static void TearDownTestSuite() {
    delete realm;
    realm = nullptr;
  }
  void SetUp() override {
    if (realm == nullptr) GTEST_SKIP() << "the Kerberos KDC packages are not installed";
    realm->ObtainTicket();
  }

  void Start(quarlo_local::AdfsOptions adfs = {}) {
    quarlo_local::IdpSignInOptions options;
    options.adfs = Knowing(std::move(adfs));
    StartServices(options);
  }
  // The pages with the service's keytab, knowing the realm's user.
  static quarlo_local::AdfsOptions Knowing(quarlo_local::AdfsOptions adfs) {
    adfs.keytab = realm->ServiceKeytab();
    adfs.principals[KerberosRealm::kUser] = "ana@example.test";
    return adfs;
  }
  // Neither UID nor PWD: the integrated login. LoginToRP does not apply to it.
  ConnectionSettings IntegratedSettings() const {
    return Settings({{"AuthenticationType", "ADFS"}, {"LoginToRP", "urn:ignored"}});
  }
  std::string SignInError() const {
    AdfsCredentialsProvider provider(IntegratedSettings());
    return ThrownMessage(
        [&] { EXPECT_FALSE(provider.GetZYLCredentials().GetZYLAccessKeyId().empty()); });
  }

  static KerberosRealm* realm;
};

KerberosRealm* KerberosSignIn::realm = nullptr;

TEST_F(KerberosSignIn, ATicketSignsIn) {
  Start();
  EXPECT_EQ(SignInError(), "");
  const auto requests = IdpRequests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    EXPECT_EQ(request.query, "loginToRp=urn:veltro:webservices");
    EXPECT_EQ(LoggedHeader(request, "User-Agent"), kWiaUserAgent);
  }
  // The module refuses delegated tickets; the realm's tickets are forwardable, so a sign-in that
  // passes delegated nothing. The last request carried the token.
  EXPECT_EQ(LoggedHeader(requests.back(), "Authorization"), "<redacted>");
}

TEST_F(KerberosSignIn, RefusedOrImpossibleNegotiation) {
  const struct {
    const char* name;
    bool emptyCache;
    bool basicOnly;
    std::string error;
  } cases[] = {
      {"no ticket", true, false, "Assertion not found in HTML response."},
      {"Basic only", false, true, "Negotiate auth scheme is not supported."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.emptyCache) realm->DestroyTickets();
    quarlo_local::AdfsOptions adfs;
    adfs.offer_basic_only = c.basicOnly;
    Start(adfs);
    EXPECT_EQ(SignInError(), c.error);
    EXPECT_LE(IdpRequests().size(), static_cast<size_t>(2 * kWiaMostAttempts));
    TearDown();
  }
}

TEST_F(KerberosSignIn, NoTokenReachesAnotherHostAfterARedirect) {
  quarlo_local::AdfsOptions adfs;
  // Accepted at "localhost", then sent on to the same server under another name.
  adfs.redirect_integrated_to = "https://127.0.0.1:";
  Start(adfs);
  idp->Stop();
  adfs.redirect_integrated_to += std::to_string(idp->Port()) + "/adfs/elsewhere";
  // The port is known only once the service runs: start it again on that port.
  const int port = idp->Port();
  quarlo_local::LocalServiceOptions options;
  options.tls = true;
  options.port = port;
  options.idp_sign_in.adfs = Knowing(adfs);
  idp = std::make_unique<quarlo_local::LocalService>(options);
  idp->Start();

  EXPECT_EQ(SignInError(), "Assertion not found in HTML response.");
  bool reachedElsewhere = false;
  for (const auto& request : IdpRequests()) {
    if (request.path != "/adfs/elsewhere") continue;
    reachedElsewhere = true;
    EXPECT_EQ(LoggedHeader(request, "Authorization"), "");
  }
  EXPECT_TRUE(reachedElsewhere);
}

TEST_F(KerberosSignIn, TransportFailures) {
  Start();
  ConnectionSettings settings = IntegratedSettings();
  settings.Set("idp_port", std::to_string(UnusedLoopbackPort()));
  AdfsCredentialsProvider unreachable(settings);
  EXPECT_EQ(ThrownMessage([&] { unreachable.GetZYLCredentials(); }),
            "curlCode: 7, Couldn't connect to server");

  // ProxyHost set: the environment's proxy, never the value; empty: no proxy, whatever is set.
  Zyl::testing::ScopedEnvironment environment;
  environment.Set("https_proxy", "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()));
  environment.Set("no_proxy", "");
  AdfsCredentialsProvider direct(IntegratedSettings());
  EXPECT_FALSE(direct.GetZYLCredentials().GetZYLAccessKeyId().empty());
  ConnectionSettings proxiedSettings = IntegratedSettings();
  proxiedSettings.Set("ProxyHost", "localhost");
  AdfsCredentialsProvider proxied(proxiedSettings);
  EXPECT_EQ(ThrownMessage([&] { proxied.GetZYLCredentials(); }),
            "curlCode: 7, Couldn't connect to server");

  // A server that accepts the connection and never answers.
  SilentListener silent;
  ConnectionSettings silentSettings = IntegratedSettings();
  silentSettings.Set("idp_port", std::to_string(silent.port()));
  WiaHttpClient stalled(silentSettings, std::chrono::milliseconds(1000));
  EXPECT_EQ(ThrownMessage([&] { MakeRequestWithWia(stalled); }),
            "curlCode: 28, Timeout was reached");
}

TEST(WiaPort, LeadingDigitsOrTheDefault) {
  EXPECT_EQ(WiaPort("8443"), 8443);
  EXPECT_EQ(WiaPort("8443abc"), 8443);
  EXPECT_EQ(WiaPort(""), 443);
  EXPECT_EQ(WiaPort("abc"), 443);
  EXPECT_EQ(WiaPort("0"), 443);
  EXPECT_THROW(WiaPort("70000"), std::runtime_error);
}

}  // namespace
}  // namespace quarlo::testing

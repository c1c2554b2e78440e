// BrowserSAML: the provider opens login_url with the scripted opener and the test plays the
// browser, posting the identity provider's form to the provider's own listener; the assertion then
// goes to the local service's token-service module.

#include "driver/auth/browser_saml_credentials_provider.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/auth/auth.h"
#include "driver/auth/browser_sign_in_failures.h"
#include "driver/dsn_entries.h"
#include "local_service.h"
#include "platform/url_opener.h"
#include "sdk/core/utils/string_utils.h"
#include "sdk/core/zyl_api.h"
#include "support/loopback_client.h"
#include "support/recording_url_opener.h"

namespace {

using quarlo::testing::ExchangeWithLoopback;
using quarlo::testing::FormPostRequest;
using quarlo::testing::HeldLoopbackAddress;

constexpr char kBrowserSamlLoginUrl[] = "https://idp.example/app/sso?x=1;y=$(id)";

class BrowserSamlSettingsView : public BrowserSamlCredentialsProvider {
 public:
  using BrowserSamlCredentialsProvider::BrowserSamlCredentialsProvider;
  const ConnectionSettings& Own() const { return settings; }
};

TEST(BrowserSamlProvider, LoginUrlIsRequiredAndTheDefaultsStayInTheProvidersCopy) {
  ConnectionSettings settings;
  try {
    BrowserSamlCredentialsProvider provider(settings);
    ADD_FAILURE() << "built without login_url";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Required connection parameter is missing: login_url");
  }
  settings.Set("login_url", kBrowserSamlLoginUrl);
  const BrowserSamlSettingsView defaults(settings);
  EXPECT_EQ(defaults.Own().GetValue("listen_port"), "7890");
  EXPECT_EQ(defaults.Own().GetValue("timeout"), "120");
  EXPECT_TRUE(settings.IsValueEmpty("listen_port"));
  settings.Set("listen_port", "9000");
  settings.Set("timeout", "5");
  const BrowserSamlSettingsView given(settings);
  EXPECT_EQ(given.Own().GetValue("listen_port"), "9000");
  EXPECT_EQ(given.Own().GetValue("timeout"), "5");
}

TEST(BrowserSamlProvider, LineBreaksAreAllRemoved) {
  for (const char* text : {"\r\r\n\n", "ab\r\ncd", "ab\ncd", "ab\rcd", "\nabcd\r"}) {
    std::string changed = text;
    EraseLineFeeds(changed);
    EXPECT_EQ(changed, std::string(text).find('a') == std::string::npos ? "" : "abcd") << text;
  }
}

std::string BrowserSamlResponse() {
  return EncodeBase64String(
      "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\" "
      "xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\"><saml2:Assertion>"
      "<saml2:AttributeStatement><saml2:Attribute Name=\"" +
      std::string(SAML_ROLE_ATTRIBUTE) +
      "\">"
      "<saml2:AttributeValue>nuv:qor:role/a,nuv:qor:saml-provider/local-idp"
      "</saml2:AttributeValue></saml2:Attribute></saml2:AttributeStatement></saml2:Assertion>"
      "</samlp:Response>");
}

class BrowserSamlSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetFailedBrowserSignIns();
    Zyl::InitAPI(sdkOptions);
    quarlo_local::LocalServiceOptions options;
    // The token service takes this one assertion only: a sign-in proves it arrived intact.
    options.token_service.saml_assertions = {BrowserSamlResponse()};
    service = std::make_unique<quarlo_local::LocalService>(options);
    service->Start();
    port = quarlo::testing::FreeLoopbackPort();
  }
  void TearDown() override {
    if (browser.joinable()) browser.join();
    Zyl::ShutdownAPI(sdkOptions);
    service->Stop();
  }

  ConnectionSettings Settings(const char* timeout = "60") const {
    ConnectionSettings settings;
    settings.Set("AuthenticationType", "BrowserSAML");
    settings.Set("login_url", kBrowserSamlLoginUrl);
    settings.Set("listen_port", std::to_string(port));
    settings.Set("timeout", timeout);
    settings.Set("ZylRegion", "us-east-1");
    settings.Set("StsEndpointOverride", service->BaseUrl());
    return settings;
  }

  // Plays the browser (and whoever else posts to the port) once the opener was started: posts
  // each body in turn and keeps the answers.
  void BrowseAndPost(std::vector<std::string> bodies) {
    browser = std::thread([this, bodies] {
      if (opener.WaitForLaunches(1).empty()) return;
      for (const std::string& body : bodies) {
        answers.push_back(ExchangeWithLoopback(port, FormPostRequest(port, body)).answer);
      }
    });
  }

  Zyl::StartupOptions sdkOptions;
  std::unique_ptr<quarlo_local::LocalService> service;
  quarlo::testing::RecordingUrlOpener opener;
  uint16_t port = 0;
  std::thread browser;
  std::vector<std::string> answers;
};

TEST_F(BrowserSamlSignIn, APostedResponseWrappedInLinesSignsIn) {
  const std::string response = BrowserSamlResponse();
  // Wrapped every 20 characters with an escaped CR LF, the way some providers post it.
  std::string wrapped;
  for (size_t i = 0; i < response.size(); i += 20) {
    wrapped += Zyl::Utils::StringUtils::URLEncode(response.substr(i, 20)) + "%0D%0A";
  }
  ConnectionSettings settings = Settings();
  const auto provider = BuildCredentialProvider(settings);
  ASSERT_NE(dynamic_cast<BrowserSamlCredentialsProvider*>(provider.get()), nullptr);
  // Another local program posts first: refused, and the wait goes on for the real response.
  BrowseAndPost({"error=access_denied", "RelayState=&SAMLResponse=" + wrapped});
  EXPECT_FALSE(provider->GetZYLCredentials().IsEmpty());
  browser.join();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answers[0];
  EXPECT_EQ(answers[1].rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answers[1];
  EXPECT_EQ(opener.WaitForLaunches(1).front(), std::vector<std::string>{kBrowserSamlLoginUrl});
}

TEST_F(BrowserSamlSignIn, NoResponseNoConnectionAndNoBrowserEachSayWhy) {
  // A response of nothing but line breaks: the SAML base finds it empty.
  {
    BrowserSamlCredentialsProvider provider(Settings());
    BrowseAndPost({"SAMLResponse=%0D%0A"});
    try {
      provider.GetZYLCredentials();
      ADD_FAILURE() << "signed in without a response";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Received empty SAML response");
    }
    browser.join();
  }
  // timeout=0: nobody can come, yet the browser was opened.
  {
    BrowserSamlCredentialsProvider provider(Settings("0"));
    try {
      provider.GetZYLCredentials();
      ADD_FAILURE() << "signed in without a connection";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Connection timeout. Please verify the connection settings.");
    }
    EXPECT_EQ(opener.WaitForLaunches(2).size(), 2u);
  }
  // No opener can be started: the listener is stopped on the way out.
  quarlo::platform::SetUrlOpenerProgram("/nonexistent/xdg-open");
  // But the same sign-in again at once, as a client library repeats a failed connect, gets the
  // time-out it just had, without a browser.
  try {
    BrowserSamlCredentialsProvider(Settings("0")).GetZYLCredentials();
    ADD_FAILURE() << "signed in on a repeat";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Connection timeout. Please verify the connection settings.");
  }
  BrowserSamlCredentialsProvider provider(Settings());
  try {
    provider.GetZYLCredentials();
    ADD_FAILURE() << "signed in without a browser";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Couldn't open a URI or some error occurred.");
  }
}

TEST_F(BrowserSamlSignIn, AnotherProgramOnEitherLoopbackAddressOfThePortStopsTheSignIn) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    const bool ipv6 = std::string(address) == "::1";
    if (ipv6 && !quarlo::testing::HostHasIpv6Loopback()) {
      GTEST_SKIP() << "this host has no IPv6 loopback (::1)";
    }
    // [::1] on a port whose 127.0.0.1 twin no other socket can take meanwhile.
    std::optional<HeldLoopbackAddress> held;
    if (ipv6) {
      held.emplace(HeldLoopbackAddress::Ipv6Only{});
    } else {
      held.emplace(address, 0);
    }
    const HeldLoopbackAddress& other = *held;
    ASSERT_TRUE(other.Held()) << address;
    port = other.Port();
    BrowserSamlCredentialsProvider provider(Settings("1"));
    try {
      provider.GetZYLCredentials();
      ADD_FAILURE() << "signed in beside another program on " << address;
    } catch (const std::runtime_error& error) {
      const std::string shown = ipv6 ? "[::1]" : address;
      EXPECT_EQ(error.what(), "Server couldn't start listening. The loopback address " + shown +
                                  ":" + std::to_string(port) + " is in use by another program.");
    }
    // Refused before the browser was sent anywhere.
    EXPECT_EQ(opener.LaunchCount(), 0u) << address;
  }
}

}  // namespace

// A browser sign-in inside a connect that has a login time-out: the wait for the browser's post
// keeps its own `timeout` but ends by the connect's deadline; nobody posts here.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "driver/auth/browser_azure_credentials_provider.h"
#include "driver/auth/browser_saml_credentials_provider.h"
#include "driver/connection_settings.h"
#include "sdk/core/http/request_deadline.h"
#include "sdk/core/zyl_api.h"
#include "support/loopback_client.h"
#include "support/recording_url_opener.h"

namespace {

// The listener looks at its deadline between one-second polls.
constexpr std::chrono::seconds kListenerSlack{2};

// Each case runs with the SDK started before it and shut down after it. The opener stands for the
// whole case and records each launch, so a sign-in gets as far as waiting for a post.
class BrowserWaitDeadline : public ::testing::Test {
 protected:
  void SetUp() override { Zyl::InitAPI(sdkOptions); }
  void TearDown() override { Zyl::ShutdownAPI(sdkOptions); }

  Zyl::StartupOptions sdkOptions;
  quarlo::testing::RecordingUrlOpener opener;
};

TEST_F(BrowserWaitDeadline, TheWaitEndsByTheDeadlineOfTheConnect) {
  ConnectionSettings saml;
  saml.Set("AuthenticationType", "BrowserSAML");
  saml.Set("login_url", "https://idp.example/app/sso");
  saml.Set("listen_port", std::to_string(quarlo::testing::FreeLoopbackPort()));
  ConnectionSettings azure;
  azure.Set("AuthenticationType", "BrowserAzureAD");
  azure.Set("idp_tenant", "tenant");
  azure.Set("client_id", "client");
  const struct {
    const char* name;
    const ConnectionSettings& settings;
  } cases[] = {{"BrowserSAML", saml}, {"BrowserAzureAD", azure}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionSettings settings = c.settings;
    settings.Set("timeout", "60");
    settings.Set("ZylRegion", "us-east-1");
    // One second against a `timeout` of 60: if the longer setting ruled, the sign-in would still
    // be running at the three-second check below.
    const auto deadline = Zyl::Http::DeadlineClock::now() + std::chrono::seconds(1);
    // A thread of its own lets the case watch the wait from outside. std::launch::async matters: a
    // deferred task would not start until get(), and wait_until would never report ready.
    std::future<std::string> signIn = std::async(std::launch::async, [&] {
      const Zyl::Http::ScopedRequestDeadline bounded(deadline);
      try {
        if (std::string(c.name) == "BrowserSAML") {
          BrowserSamlCredentialsProvider(settings).GetZYLCredentials();
        } else {
          BrowserAzureAdCredentialsProvider(settings).GetZYLCredentials();
        }
        return std::string("signed in");
      } catch (const std::exception& error) {
        return std::string(error.what());
      }
    });
    const bool ended = signIn.wait_until(deadline + kListenerSlack) == std::future_status::ready;
    EXPECT_TRUE(ended) << "still waiting for the browser past the deadline";
    // get() blocks until the sign-in ends, even after a failed check above, so the locals captured
    // by reference outlive the task.
    EXPECT_EQ(signIn.get(), "Connection timeout. Please verify the connection settings.");
  }
  // One launch for each kind shows that both reached the browser step and did not fail earlier.
  EXPECT_EQ(opener.WaitForLaunches(2).size(), 2u);
}

}  // namespace

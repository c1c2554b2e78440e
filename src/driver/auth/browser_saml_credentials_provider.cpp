/*
 * Lets the user sign in at a SAML identity provider in their browser and catches the response it
 * posts back. GetSamlAssertion starts the listener, waits until it listens, opens login_url and
 * blocks until a response, a failure or the time-out ends the wait. Failures and time-outs are
 * remembered for a moment, so an immediate repeat is refused before any listener or browser
 * starts.
 */
#include "driver/auth/browser_saml_credentials_provider.h"

#include <algorithm>
#include <stdexcept>

#include "driver/auth/authentication_utils.h"
#include "driver/auth/browser_sign_in_failures.h"
#include "driver/auth/http/web_server.h"
#include "driver/auth/parameter_validation.h"
#include "driver/zyl_logger.h"
#include "sdk/core/utils/string_utils.h"

BrowserSamlCredentialsProvider::BrowserSamlCredentialsProvider(const ConnectionSettings& settings)
    : SamlCredentialsProvider(settings) {
  LOG_MSG("Log enter.");
  ValidateConnectionParameters(settings);
  // Defaults go into the provider's own copy: the connection's settings stay as the user wrote
  // them.
  if (this->settings.IsValueEmpty("timeout"))
    this->settings.Set("timeout", kBrowserSamlDefaultTimeout);
  // login_url is opened as it stands and does not tell the page this port, so the provider must
  // already post to it; hence a fixed default and not a free port.
  if (this->settings.IsValueEmpty("listen_port")) {
    this->settings.Set("listen_port", kBrowserSamlDefaultPort);
  }
}

void BrowserSamlCredentialsProvider::ValidateConnectionParameters(
    const ConnectionSettings& settings) const {
  LOG_MSG("Log enter.");
  const MissingParameter missing = ValidateBrowserSamlRequiredParameters(settings);
  if (missing) throw std::runtime_error(*missing);
}

std::string BrowserSamlCredentialsProvider::GetSamlAssertion() {
  LOG_MSG("Log enter.");
  const std::string signIn = BrowserSignInKey(settings);
  RefuseRepeatOfFailedBrowserSignIn(signIn);
  const std::string state = GenerateState();
  const std::string timeout = BrowserWaitWithinDeadline(settings.GetValue("timeout"));
  const std::string port = settings.GetValue("listen_port");
  LOG_MSG("listen_port", port, "response_timeout", timeout);

  WEBServer server(WEBServer::Answer::kSamlResponse, state, port, timeout);
  server.LaunchServer();
  WaitForServer(server);

  const std::string loginUrl = settings.GetValue("login_url");
  LOG_MSG("Launching browser for user to authenticate");
  LaunchBrowser(loginUrl);

  server.Join();
  if (!server.GetFailure().empty()) FailBrowserSignIn(signIn, server.GetFailure());
  if (server.IsTimeout()) {
    FailBrowserSignIn(signIn, "Connection timeout. Please verify the connection settings.");
  }
  // Decoded into one block of its own (never grown), which the caller wipes.
  std::string response =
      Zyl::Utils::StringUtils::URLDecode(std::string_view(server.GetSamlResponse()));
  // Must follow the decoding: a line break sent as "%0D%0A" only now consists of characters that
  // can be removed.
  EraseLineFeeds(response);
  LOG_MSG("Decoded SAML Assertion response successfully");
  return response;
}

void EraseLineFeeds(std::string& text) {
  LOG_MSG("Log enter.");
  // remove_if moves the kept characters forward and erase cuts off the rest: "ab\r\ncd" becomes
  // "abcd" in the same block.
  text.erase(
      std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
      text.end());
}

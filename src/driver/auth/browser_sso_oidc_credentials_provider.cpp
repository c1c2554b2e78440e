/*
 * Gets temporary credentials through the device flow of the SSO OIDC service. GetZYLCredentials
 * serves the credentials it holds until they are about to expire, then renews them directly or
 * through the file cache. A renewal registers a client, starts a device authorisation, opens the
 * verification page, shows the user code and polls until the user approves. The access token
 * gained that way is then traded at the SSO service for the credentials of the configured account
 * and role. Each step needs the answer of the one before it.
 */
#include "driver/auth/browser_sso_oidc_credentials_provider.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>

#include "driver/auth/authentication_utils.h"
#include "driver/auth/browser_sign_in_failures.h"
#include "driver/auth/credentials_file_cache.h"
#include "driver/auth/parameter_validation.h"
#include "driver/auth/sign_in_deadline.h"
#include "driver/auth/sign_in_endpoint_rule.h"
#include "driver/service/client_utils.h"
#include "driver/zyl_logger.h"
#include "platform/clock.h"
#include "platform/user_code_window.h"
#include "sdk/clients/sso-oidc/ssooidc_client.h"
#include "sdk/clients/sso-oidc/ssooidc_errors.h"
#include "sdk/clients/sso-oidc/ssooidc_requests.h"
#include "sdk/clients/sso/sso_client.h"
#include "sdk/clients/sso/sso_requests.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/client/retry_strategy.h"
#include "sdk/core/utils/string_utils.h"

namespace {

// A floor, not a default: the user needs time to approve in the browser, so a shorter
// sso_oidc_timeout is raised to this.
constexpr std::chrono::seconds kSsoOidcMinimumPollLimit{60};
constexpr std::chrono::milliseconds kSsoOidcPollPause{500};
// What the device flow asks of a client told to slow down: this much more between polls, from
// then on.
constexpr std::chrono::seconds kSsoOidcSlowDownStep{5};

// The SDK's strategy, except that a slow-down comes back to the poll loop at once: retried by the
// SDK within milliseconds it would poll faster than the service asked.
class SsoOidcPollRetryStrategy : public Zyl::Client::RetryStrategy {
 public:
  // The wrapped strategy must not be null, as the methods below call it unchecked;
  // GetSSOBearerToken sees to that.
  explicit SsoOidcPollRetryStrategy(std::shared_ptr<Zyl::Client::RetryStrategy> wrapped)
      : wrapped_(std::move(wrapped)) {}
  // The error type is tested first, so a slow-down gives false whatever the wrapped strategy would
  // say. Any other error gets the wrapped strategy's own answer.
  bool ShouldRetry(const Zyl::Client::CoreError& error, int32_t attemptedRetries) const override {
    return error.GetErrorType() != Zyl::Client::CoreErrors::SLOW_DOWN &&
           wrapped_->ShouldRetry(error, attemptedRetries);
  }
  // From here on everything is passed through, so delays, attempt limits and send tokens stay
  // those of the wrapped strategy.
  int32_t CalculateDelayBeforeNextRetry(const Zyl::Client::CoreError& error,
                                        int32_t attemptedRetries) const override {
    return wrapped_->CalculateDelayBeforeNextRetry(error, attemptedRetries);
  }
  int32_t GetMaxAttempts() const override { return wrapped_->GetMaxAttempts(); }
  void GetSendToken() override { wrapped_->GetSendToken(); }
  bool HasSendToken() override { return wrapped_->HasSendToken(); }
  void RequestBookkeeping(const Zyl::Client::HttpResponseOutcome& outcome,
                          const Zyl::Client::CoreError& lastError) override {
    wrapped_->RequestBookkeeping(outcome, lastError);
  }
  void RequestBookkeeping(const Zyl::Client::HttpResponseOutcome& outcome) override {
    wrapped_->RequestBookkeeping(outcome);
  }
  const char* GetStrategyName() const override { return wrapped_->GetStrategyName(); }

 private:
  std::shared_ptr<Zyl::Client::RetryStrategy> wrapped_;
};

// Logs the failure and throws the prefix followed by the service's message.
template <typename Outcome>
void ThrowOnSsoFailureResponse(const Outcome& outcome, const char* prefix) {
  // A template because the two services' clients return outcomes of different types. Success
  // returns silently, so a caller may read the result straight after this check.
  if (outcome.IsSuccess()) return;
  const auto& error = outcome.GetError();
  LOG_ERROR(">>>ERROR:", "Error:", static_cast<int32_t>(error.GetErrorType()),
            "Code:", static_cast<int32_t>(error.GetResponseCode()),
            "Exception:", error.GetExceptionName(), "Message:", error.GetMessage());
  throw std::runtime_error(prefix + error.GetMessage());
}

}  // namespace

BrowserSSOOIDCCredentialsProvider::BrowserSSOOIDCCredentialsProvider(
    const ConnectionSettings& settings)
    : CredentialsProvider(settings) {
  LOG_MSG("Log enter.");
  // Runs while the object is being built, so a provider with a required setting missing never
  // comes into being.
  ValidateConnectionParameters(this->settings);
}

void BrowserSSOOIDCCredentialsProvider::ValidateConnectionParameters(
    const ConnectionSettings& settings) const {
  LOG_MSG("Log enter.");
  const MissingParameter missing = ValidateBrowserSSOOIDCRequiredParameters(settings);
  if (missing) throw std::runtime_error(*missing);
}

Zyl::Auth::ZYLCredentials BrowserSSOOIDCCredentialsProvider::GetZYLCredentials() {
  LOG_MSG("Log enter.");
  // Held through the whole renewal, polling included: other threads wait for this sign-in and then
  // share its credentials, instead of each opening a browser. If the renewal throws, the lock is
  // released and the old credentials stay as they were.
  std::lock_guard<std::mutex> lock(credentialsMutex);
  if (cachedCredentials.IsEmpty() || cachedCredentials.IsExpiringSoon()) {
    // Only the text "1" selects the file cache; an empty value or "true" leads to a direct
    // sign-in.
    const std::string cache = settings.GetValue("sso_oidc_cache");
    // Assigned only once the whole renewal has succeeded.
    cachedCredentials = Zyl::Utils::StringUtils::CaselessCompare(cache, "1")
                            ? GetCredentialsWithFileCache()
                            : GetZYLCredentialsWithSSOOIDC(GetSSOBearerToken());
  }
  return cachedCredentials;
}

// --- the file cache -------------------------------------------------------------------------

Zyl::Auth::ZYLCredentials BrowserSSOOIDCCredentialsProvider::GetCredentialsWithFileCache() {
  LOG_MSG("Log enter.");
  // One hash serves twice: as decimal text, padded, it is the key material, and it also names the
  // cache files. Both therefore change together when one of the hashed settings does.
  const uint64_t hash = GenerateHashCode(settings);
  const std::string keyMaterial = PadKeyMaterial(std::to_string(hash));
  const std::string base = GetCredentialsCacheFileName(hash);
  // The sign-in is handed over as a callback, so the browser opens only if the cache code calls
  // it.
  return WithCredentialsFileCache(base, keyMaterial, settings.GetAsInteger("sso_oidc_timeout"),
                                  [this] { return GetZYLCredentialsWithSSOOIDC(GetSSOBearerToken()); });
}

uint64_t BrowserSSOOIDCCredentialsProvider::GenerateHashCode(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  // Start URL, account, region, role and scopes decide which credentials come back, so a change in
  // one of them must not find the files of another. sso_oidc_timeout only affects the wait and is
  // left out.
  return HashSettingValues({"DSN", "sso_oidc_start_url", "sso_oidc_account_id", "sso_oidc_region",
                            "sso_oidc_role_name", "sso_oidc_scopes"},
                           settings);
}

std::string BrowserSSOOIDCCredentialsProvider::GetCredentialsCacheFileName(uint64_t hash) {
  LOG_MSG("Log enter.");
  return CacheFileBasePath(hash, kOidcCacheSuffix);
}

// --- the device flow ------------------------------------------------------------------------

std::string BrowserSSOOIDCCredentialsProvider::GetSSOBearerToken() {
  LOG_MSG("Log enter.");
  // Checked before any request is sent: a repeat of a sign-in that has just failed ends here,
  // without registering a client or opening a window.
  const std::string signIn = BrowserSignInKey(settings);
  RefuseRepeatOfFailedBrowserSignIn(signIn);
  Zyl::Client::ClientConfiguration configuration = BuildClientConfig(settings);
  InitializeProxyOptionsForClients(configuration, settings);
  InitializeEndpointOverride(configuration, settings, "SSOOIDCEndpointOverride");
  // Set before the client is built from this configuration. A configuration without a strategy
  // gets the SDK's default one, so the wrapper has something to call.
  configuration.retryStrategy = std::make_shared<SsoOidcPollRetryStrategy>(
      configuration.retryStrategy ? configuration.retryStrategy
                                  : std::make_shared<Zyl::Client::DefaultRetryStrategy>());
  const Zyl::SSOOIDC::SSOOIDCClient client(configuration);

  // Every sign-in registers anew; the client id and secret live only in this call and go into the
  // two later OIDC requests.
  const auto registered = client.RegisterClient(BuildRegisterClientRequest(settings));
  ThrowOnSsoFailureResponse(registered, "Failed to register client.");
  const std::string clientId = registered.GetResult().GetClientId();
  const quarlo::platform::WipedText heldSecret(
      std::string(registered.GetResult().GetClientSecret()));
  const std::string& clientSecret = heldSecret.get();

  // The answer carries three things used below: the page to open, the code to show the user and
  // the device code to poll with.
  const auto started = client.StartDeviceAuthorization(
      BuildStartDeviceAuthRequst(settings, clientId, clientSecret));
  ThrowOnSsoFailureResponse(started, "Failed to start device authorization.");
  const auto& device = started.GetResult();

  // A service's answer: LaunchBrowser opens https, or http to this machine, and nothing else.
  LaunchBrowser(device.GetVerificationUriComplete());
  // Checked only now, and before anything shows it.
  quarlo::platform::ShowUserCodeWindow(GetDisplayCodeCommand(device.GetUserCode()));
  // Only the polling is covered. A failed registration, a refused URL or a bad user code leaves
  // this method without being remembered, so a repeat of those starts afresh.
  try {
    return RequestAndPollForAccessToken(client, clientId, clientSecret, device.GetDeviceCode());
  } catch (const std::runtime_error& error) {
    // Denied, expired or never approved: the user saw the window once.
    FailBrowserSignIn(signIn, error.what());
  }
}

std::string BrowserSSOOIDCCredentialsProvider::RequestAndPollForAccessToken(
    const Zyl::SSOOIDC::SSOOIDCClient& client, const std::string& clientId,
    const std::string& clientSecret, const std::string& deviceCode) {
  LOG_MSG("Log enter.");
  // The larger of the two counts: a sso_oidc_timeout of 10 gives 60 seconds, one of 300 gives 300.
  const std::chrono::seconds limit =
      std::max(std::chrono::seconds(settings.GetAsInteger("sso_oidc_timeout")),
               kSsoOidcMinimumPollLimit);
  // Built once, since each poll asks the same question about the same device code.
  const auto request = BuildCreateTokenRequest(settings, clientId, clientSecret, deviceCode);
  quarlo::platform::Clock& clock = quarlo::platform::CurrentClock();
  // The steady clock keeps the limit right even when the system's time of day is changed during
  // the wait.
  const auto start = clock.SteadyNow();
  std::chrono::milliseconds pause = kSsoOidcPollPause;
  // Tested before each poll, so the limit stops new requests but does not cut off one that is
  // already running.
  while (clock.SteadyNow() - start < limit) {
    const auto outcome = client.CreateToken(request);
    if (outcome.IsSuccess()) return outcome.GetResult().GetAccessToken();
    // Three cases: still pending keeps the pace, a slow-down lengthens the pause, anything else
    // ends the sign-in. SLOW_DOWN belongs to the SDK's core errors and must be converted to
    // compare with this service's type.
    const auto type = outcome.GetError().GetErrorType();
    if (type == Zyl::SSOOIDC::SSOOIDCErrors::AUTHORIZATION_PENDING) {
      LOG_MSG("Polling to get access token.");
    } else if (type == Zyl::SSOOIDC::SSOOIDCErrors(Zyl::Client::CoreErrors::SLOW_DOWN)) {
      // Adds up and is never taken back: the pause goes from 500 ms to 5500 ms, then to 10500 ms
      // after a second slow-down.
      pause += kSsoOidcSlowDownStep;
      LOG_MSG("Asked to slow down; polling every", pause.count(), "ms.");
    } else {
      // The outcome is known to be a failure here, so this call throws and the loop does not go
      // on.
      ThrowOnSsoFailureResponse(outcome, "Failed to get access token.");
    }
    // The last pause never outlasts the limit, nor the connect's login time-out.
    const auto left = limit - (clock.SteadyNow() - start);
    // The time spent inside CreateToken counts too, so nothing may be left even though the loop's
    // test passed.
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    // With 200 ms left and a pause of 500 ms it sleeps 200 ms, and the loop's test then ends the
    // wait without another poll. Rounding up matters: a remainder of 0.3 ms becomes 1 ms, where
    // cutting it to 0 would make the loop spin.
    if (!SleepWithinDeadline(clock,
                             std::min(pause, std::chrono::ceil<std::chrono::milliseconds>(left)))) {
      break;
    }
  }
  // Reached when the limit is used up or the sleep reports that the wait must end; the caller
  // remembers either as a failed sign-in.
  throw std::runtime_error("Token request timed-out!");
}

Zyl::Auth::ZYLCredentials BrowserSSOOIDCCredentialsProvider::GetZYLCredentialsWithSSOOIDC(
    const std::string& accessToken) {
  LOG_MSG("Access token: <redacted>");
  // A second client for another service, with its own endpoint setting. The slow-down wrapper is
  // not needed, as nothing is polled here.
  Zyl::Client::ClientConfiguration configuration = BuildClientConfig(settings);
  InitializeProxyOptionsForClients(configuration, settings);
  InitializeEndpointOverride(configuration, settings, "SSOEndpointOverride");
  const Zyl::SSO::SSOClient client(configuration);
  const auto outcome = client.GetRoleCredentials(BuildGetRoleCredsRequest(settings, accessToken));
  ThrowOnSsoFailureResponse(outcome, "Failed to get ZYL temporary credentials.");
  const auto& role = outcome.GetResult().GetRoleCredentials();
  // The expiry goes along with the keys, because GetZYLCredentials relies on IsExpiringSoon to
  // decide when to sign in again.
  return Zyl::Auth::ZYLCredentials(role.GetAccessKeyId(), role.GetSecretAccessKey(),
                                   role.GetSessionToken(),
                                   Zyl::Utils::DateTime(role.GetExpiration()));
}

// --- requests and checks --------------------------------------------------------------------

Zyl::Client::ClientConfiguration BrowserSSOOIDCCredentialsProvider::BuildClientConfig(
    const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  const std::string region = settings.GetValue("sso_oidc_region");
  LOG_MSG("OIDC client region:", region);
  Zyl::Client::ClientConfiguration configuration(true, "legacy", true);
  // Both clients get their region from sso_oidc_region, so the sign-in and the role request go to
  // the same one.
  configuration.region = region;
  InitializeClientCertificate(configuration, settings);
  return configuration;
}

void BrowserSSOOIDCCredentialsProvider::InitializeEndpointOverride(
    Zyl::Client::ClientConfiguration& configuration, const ConnectionSettings& settings,
    const char* key) {
  // The key tells which service is redirected, so either can be overridden alone. Without a value
  // the configuration keeps the endpoint it had.
  const std::string value = settings.GetValue(key);
  if (value.empty()) return;
  // Tokens and client secrets travel: never in clear beyond this machine.
  CheckSignInEndpointOverride(key, value);
  LOG_MSG("Setting endpoint: ", key, " to value: ", value);
  configuration.endpointOverride = value;
}

std::vector<std::string> BrowserSSOOIDCCredentialsProvider::Scopes(
    const ConnectionSettings& settings) {
  // Split at commas, then trimmed, so "openid, profile" gives "openid" and "profile" without the
  // blank.
  std::vector<std::string> scopes =
      Zyl::Utils::StringUtils::Split(settings.GetValue("sso_oidc_scopes"), ',');
  for (std::string& scope : scopes) scope = Zyl::Utils::StringUtils::Trim(scope);
  return scopes;
}

Zyl::SSOOIDC::Model::RegisterClientRequest
BrowserSSOOIDCCredentialsProvider::BuildRegisterClientRequest(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  Zyl::SSOOIDC::Model::RegisterClientRequest request;
  request.SetClientName(kSsoOidcClientName);
  request.SetClientType(kSsoOidcClientType);
  LOG_MSG("client_name", kSsoOidcClientName, "client_type", kSsoOidcClientType);
  // Without a setting the field is left unset, rather than sent as a list with nothing in it.
  const std::string scopes = settings.GetValue("sso_oidc_scopes");
  if (!scopes.empty()) {
    LOG_MSG("scopes", scopes);
    request.SetScopes(Scopes(settings));
  }
  return request;
}

Zyl::SSOOIDC::Model::StartDeviceAuthorizationRequest
BrowserSSOOIDCCredentialsProvider::BuildStartDeviceAuthRequst(const ConnectionSettings& settings,
                                                              const std::string& clientId,
                                                              const std::string& clientSecret) {
  Zyl::SSOOIDC::Model::StartDeviceAuthorizationRequest request;
  const std::string startUrl = settings.GetValue("sso_oidc_start_url");
  LOG_MSG("client_id", clientId, "start_url:", startUrl);
  // Id and secret must come from the same registration, the one made just before in
  // GetSSOBearerToken.
  request.SetClientId(clientId);
  request.SetClientSecret(clientSecret);
  request.SetStartUrl(startUrl);
  return request;
}

Zyl::SSOOIDC::Model::CreateTokenRequest BrowserSSOOIDCCredentialsProvider::BuildCreateTokenRequest(
    const ConnectionSettings& settings, const std::string& clientId,
    const std::string& clientSecret, const std::string& deviceCode) {
  LOG_MSG("Log enter.");
  Zyl::SSOOIDC::Model::CreateTokenRequest request;
  request.SetClientId(clientId);
  request.SetClientSecret(clientSecret);
  request.SetGrantType(kSsoOidcDeviceCodeGrant);
  request.SetDeviceCode(deviceCode);
  // Read and split as in the registration, so both requests name the same scopes.
  const std::string scopes = settings.GetValue("sso_oidc_scopes");
  if (!scopes.empty()) {
    LOG_MSG("scopes", scopes);
    request.SetScope(Scopes(settings));
  }
  return request;
}

Zyl::SSO::Model::GetRoleCredentialsRequest
BrowserSSOOIDCCredentialsProvider::BuildGetRoleCredsRequest(const ConnectionSettings& settings,
                                                            const std::string& accessToken) {
  LOG_MSG("Log enter.");
  Zyl::SSO::Model::GetRoleCredentialsRequest request;
  // The token proves who signed in; role and account choose which credentials that user is given.
  request.SetRoleName(settings.GetValue("sso_oidc_role_name"));
  request.SetAccountId(settings.GetValue("sso_oidc_account_id"));
  request.SetAccessToken(accessToken);
  return request;
}

std::string BrowserSSOOIDCCredentialsProvider::GetDisplayCodeCommand(const std::string& userCode) {
  LOG_MSG("Log enter.");
  // Comes before the code is put into the text, so a code with a forbidden character never reaches
  // the window.
  VerifyUserCodeFromYolAndThrow(userCode);
  return std::string("\"") + kSsoOidcUserCodePrompt + userCode + "\"";
}

void BrowserSSOOIDCCredentialsProvider::VerifyUserCodeFromYolAndThrow(const std::string& userCode) {
  // A single forbidden character anywhere is enough to refuse the code. HY000 is ODBC's general
  // error state.
  if (userCode.find_first_of(kSsoOidcForbiddenUserCodeCharacters) != std::string::npos) {
    THROW_SQL_EXCEPTION("The device code has forbidden symbols.", "HY000");
  }
}

/*
 * Signs the user in to AzureAD through their own browser and turns the resulting token into a SAML
 * Response. GetZYLCredentials serves the credentials it holds until they are about to expire, then
 * renews them directly or through the file cache. A sign-in starts a loopback listener, opens the
 * authorisation page, waits for the posted code and exchanges it for a token. The order is fixed:
 * the listener's port must be known before the page's URL is built, and the token request reads
 * that port back from the listen_port setting.
 */
#include "driver/auth/browser_azure_credentials_provider.h"

#include <stdexcept>

#include "driver/auth/authentication_utils.h"
#include "driver/auth/azure_credentials_provider.h"
#include "driver/auth/browser_sign_in_failures.h"
#include "driver/auth/credentials_file_cache.h"
#include "driver/auth/http/web_server.h"
#include "driver/auth/idp_http_client.h"
#include "driver/auth/idp_requests.h"
#include "driver/auth/parameter_validation.h"
#include "driver/dsn_entries.h"
#include "driver/zyl_logger.h"
#include "platform/wiped_text.h"
#include "sdk/core/http/http_response.h"
#include "sdk/core/utils/json/json_value.h"

namespace {

constexpr char kBrowserAzureAuthorizePath[] = "/oauth2/authorize";
constexpr char kBrowserAzureTokenField[] = "access_token";
constexpr char kBrowserAzureSamlTokenType[] = "urn:ietf:params:oauth:token-type:saml2";
constexpr char kBrowserAzureFormContentType[] = "application/x-www-form-urlencoded; charset=utf-8";

std::string EscapeColonsAndSlashes(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == ':') {
      escaped += "%3A";
    } else if (c == '/') {
      escaped += "%2F";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

// Both the authorisation URL and the token request take the URI from here, because OAuth demands
// the same redirect_uri in the two.
std::string BrowserAzureRedirectUri(const std::string& port) {
  return std::string("http://") + kBrowserAzureRedirectHost + ":" + port + kBrowserAzureRedirectPath;
}

std::string BrowserAzureAuthorizationUrl(const std::string& tenant, const std::string& clientId,
                                         const std::string& port, const std::string& state,
                                         const std::string& codeChallenge) {
  // The state (digits and lower-case letters) and the challenge (Base64url) hold only characters a
  // query may carry unescaped. response_mode=form_post makes the code arrive in the body of a
  // POST, not in a URL.
  return std::string("https://") + kAzureSignInAuthority + "/" + tenant +
         kBrowserAzureAuthorizePath + "?client_id=" + clientId +
         "&response_type=code&redirect_uri=" +
         EscapeColonsAndSlashes(BrowserAzureRedirectUri(port)) +
         "&response_mode=form_post&scope=openid&state=" + state +
         "&code_challenge=" + codeChallenge + "&code_challenge_method=S256";
}

BrowserAzureAdCredentialsProvider::BrowserAzureAdCredentialsProvider(
    const ConnectionSettings& settings)
    : SamlCredentialsProvider(settings) {
  LOG_MSG("Log enter.");
  ValidateConnectionParameters(settings);
  // The default goes into the provider's own copy only.
  if (this->settings.IsValueEmpty("timeout")) {
    // The constructor's parameter has the member's name and is const, so this-> is what reaches
    // the copy that may be changed.
    this->settings.Set("timeout", kBrowserAzureDefaultTimeout);
  }
}

void BrowserAzureAdCredentialsProvider::ValidateConnectionParameters(
    const ConnectionSettings& settings) const {
  LOG_MSG("Log enter.");
  const MissingParameter missing = ValidateBrowserAzureAdRequiredParameters(settings);
  if (missing) throw std::runtime_error(*missing);
}

Zyl::Auth::ZYLCredentials BrowserAzureAdCredentialsProvider::GetZYLCredentials() {
  LOG_MSG("Log enter.");
  // Held through the whole renewal: a second thread waits for the running sign-in and then finds
  // its credentials, instead of opening another browser window.
  std::lock_guard<std::mutex> lock(credentialsMutex);
  if (cachedCredentials.IsEmpty() || cachedCredentials.IsExpiringSoon()) {
    // Assigned only once the whole renewal has succeeded.
    cachedCredentials = settings.GetAsBool("browser_azure_cache")
                            ? GetZYLCredentialsWithFileCache()
                            : GetZYLCredentialsWithSaml(GetSamlAssertion());
  }
  return cachedCredentials;
}

uint64_t BrowserAzureAdCredentialsProvider::GeneratePluginHashCode(
    const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  // These settings choose the cache file. timeout and listen_port are not among them, so a changed
  // wait, or the port written during a sign-in, still leads to the same file.
  return HashSettingValues({"DSN", "idp_tenant", "client_id", "preferred_role", "duration"},
                           settings);
}

std::string BrowserAzureAdCredentialsProvider::GetCredentialsCacheFileName() {
  LOG_MSG("Log enter.");
  return CacheFileBasePath(GeneratePluginHashCode(settings), kAzureCacheSuffix);
}

std::string BrowserAzureAdCredentialsProvider::GetSamlAssertion() {
  LOG_MSG("Log enter.");
  // Made before RequestAuthorizationCode writes the bound port into listen_port. A key made
  // afterwards would hold a port picked by chance, and a repeated connect with the same settings
  // would hardly ever match it.
  const std::string signIn = BrowserSignInKey(settings);
  RefuseRepeatOfFailedBrowserSignIn(signIn);
  // The proof key: a code that another local program intercepts is useless without it.
  const std::string verifier = GenerateCodeVerifier();
  // Only the challenge goes out in this step; the verifier is first sent together with the code,
  // in RequestAccessToken.
  const quarlo::platform::WipedText held(
      RequestAuthorizationCode(CodeChallengeOf(verifier), signIn));
  const std::string& code = held.get();
  if (code.empty()) {
    LOG_ERROR("Failed to get authorization code. Please check configuration.");
    FailBrowserSignIn(
        signIn, "Failed to retrieve authorization code. Please verify the connection settings.");
  }
  const std::string token = RequestAccessToken(code, verifier);
  // Thrown directly and not through FailBrowserSignIn: a failure after the code has arrived is not
  // remembered, so a repeat may open the browser at once.
  if (token.empty()) {
    LOG_ERROR("Failed to get access token. Please verify the connection settings.");
    throw std::runtime_error(
        "Failed to retrieve access token. Please verify the connection settings.");
  }
  return RetrieveSamlFromAccessToken(token);
}

std::string BrowserAzureAdCredentialsProvider::RequestAuthorizationCode(
    const std::string& codeChallenge, const std::string& signIn) {
  LOG_MSG("Log enter.");
  const std::string state = GenerateState();
  // Port 0: the system picks a free port, so two sign-ins at once never collide.
  WEBServer server(WEBServer::Answer::kAuthorizationCode, state, "0",
                   BrowserWaitWithinDeadline(settings.GetValue("timeout")));
  // The listener must be up before the browser opens, since the post can follow immediately, and
  // the port picked for "0" can be read only once it is bound.
  server.LaunchServer();
  WaitForServer(server);
  const std::string port = std::to_string(server.GetListenPort());
  // Replaces a user's listen_port: the token request must name the port actually bound.
  settings.Set("listen_port", port);

  LOG_MSG("Launching browser for user to authenticate");
  LaunchBrowser(BrowserAzureAuthorizationUrl(
      settings.GetValue("idp_tenant"), settings.GetValue("client_id"), port, state, codeChallenge));
  // Blocks until the listener's thread has ended. Its failure is looked at before the time-out, so
  // a specific reason wins over the general message; both are remembered under the sign-in's key.
  server.Join();
  if (!server.GetFailure().empty()) FailBrowserSignIn(signIn, server.GetFailure());
  if (server.IsTimeout()) {
    FailBrowserSignIn(signIn, "Connection timeout. Please verify the connection settings.");
  }
  const quarlo::platform::WipedString& code = server.GetCode();
  // Copied out because the server, and the code it owns, are gone when this method returns.
  return std::string(code.data(), code.size());
}

std::string BrowserAzureAdCredentialsProvider::RequestAccessToken(const std::string& code,
                                                                  const std::string& verifier) {
  LOG_MSG("Log enter.");
  const IdpHeaderMap headers = {{"Content-Type", kBrowserAzureFormContentType},
                                {"Accept", "application/json"}};
  const std::string clientId = settings.GetValue("client_id");
  const IdpParameterMap fields = {
      {"grant_type", "authorization_code"},
      {"requested_token_type", kBrowserAzureSamlTokenType},
      {"scope", "openid"},
      {"client_id", clientId},
      {"code", code},
      {"redirect_uri", BrowserAzureRedirectUri(settings.GetValue("listen_port"))},
      {"resource", clientId},
      {"code_verifier", verifier}};
  const std::shared_ptr<Zyl::Http::HttpClient> client = CreateIdpHttpClient(settings);
  const std::string url = std::string("https://") + kAzureSignInAuthority + "/" +
                          settings.GetValue("idp_tenant") + kAzureTokenPath;
  LOG_MSG("Using login uri and request body to send ZYL Request");
  const auto request = CreateIdpHttpRequest(Zyl::Http::HttpMethod::HTTP_POST, url, headers,
                                            CreateRequestBody(fields));
  const auto response = SendHttpRequest(client, request);
  // Checked before the body is parsed, so a refused request reports the connection parameters and
  // not a JSON problem.
  if (response->GetResponseCode() != Zyl::Http::HttpResponseCode::OK) {
    LOG_ERROR("Failed to get OK code from request.");
    throw std::runtime_error(
        "Azure AD request failed. Please check connection parameters (tenant id, client id, etc).");
  }
  const Zyl::Utils::Json::JsonValue answer(response->GetResponseBody());
  if (!answer.WasParseSuccessful()) {
    throw std::runtime_error("There was a problem parsing JSON in the response body.");
  }
  const auto view = answer.View();
  // A missing or non-text access_token gives an empty string, which GetSamlAssertion turns into
  // its own error.
  return view.ValueExists(kBrowserAzureTokenField) &&
                 view.GetObject(kBrowserAzureTokenField).IsString()
             ? view.GetString(kBrowserAzureTokenField)
             : std::string();
}

std::string BrowserAzureAdCredentialsProvider::RetrieveSamlFromAccessToken(
    const std::string& token) {
  LOG_MSG("Log enter.");
  // Read from the inside out: repair the Base64, decode it to the assertion, wrap that in a
  // Response, encode the whole.
  return EncodeBase64String(WrapAzureSamlAssertion(DecodeBase64String(FixAzureEncodedAssertion(token))));
}

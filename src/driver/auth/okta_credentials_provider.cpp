/*
 * Signs a user in to Okta and obtains the SAML assertion that the base class exchanges for
 * credentials. A credentials request takes the mutex, returns the cached credentials while they
 * last, and otherwise renews them with or without the file cache. A sign-in posts the name and
 * password, completes a second factor if the answer asks for one, and then spends the resulting
 * session token on the application page that holds the assertion. One HTTP client is passed
 * through all of these steps.
 */
#include "driver/auth/okta_credentials_provider.h"

#include <stdexcept>

#include "driver/auth/credentials_file_cache.h"
#include "driver/auth/idp_address.h"
#include "driver/auth/idp_http_client.h"
#include "driver/auth/idp_requests.h"
#include "driver/auth/parameter_validation.h"
#include "driver/connection_settings.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"
#include "sdk/core/http/http_response.h"
#include "sdk/core/utils/string_utils.h"

namespace {

constexpr char kOktaWaitTimeKey[] = "okta_mfa_wait_time";
constexpr char kOktaDefaultWaitTime[] = "60";
constexpr int32_t kOktaMinimumWaitTime = 10;
constexpr char kOktaTokenParameter[] = "?onetimetoken=";

const IdpHeaderMap& OktaJsonHeaders() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const IdpHeaderMap headers = {{"Accept", "application/json"},
                                       {"Content-Type", "application/json; charset=utf-8"},
                                       {"Cache-Control", "no-cache"}};
  return headers;
}

}  // namespace

std::shared_ptr<Zyl::Http::HttpRequest> CreateOktaJsonRequest(const std::string& url,
                                                              std::string_view body) {
  return CreateIdpHttpRequest(Zyl::Http::HttpMethod::HTTP_POST, url, OktaJsonHeaders(), body);
}

std::string FixOktaEncodedAssertion(std::string text) {
  // For example, "ab&#x2b;c&#x3d;" becomes "ab+c=".
  Zyl::Utils::StringUtils::Replace(text, "&#x2b;", "+");
  Zyl::Utils::StringUtils::Replace(text, "&#x3d;", "=");
  return text;
}

OktaCredentialsProvider::OktaCredentialsProvider(const ConnectionSettings& settings)
    : SamlCredentialsProvider(settings) {
  LOG_MSG("Log enter.");
  // An absent wait time passes this check, so the default can be filled in afterwards. Called from
  // a constructor, the virtual call runs this class's version even when a further derived object
  // is being built.
  ValidateConnectionParameters(settings);
  // The push poll reads its limit from these settings, so the default must be stored before any
  // sign-in starts. The caller's settings are not the ones written to.
  if (this->settings.GetValue(kOktaWaitTimeKey).empty()) {
    this->settings.Set(kOktaWaitTimeKey, kOktaDefaultWaitTime);
  }
}

void OktaCredentialsProvider::ValidateConnectionParameters(
    const ConnectionSettings& settings) const {
  LOG_MSG("Log enter.");
  // A set result holds the complete error text naming the first missing key, which is thrown
  // unchanged.
  const MissingParameter missing = ValidateOktaRequiredParameters(settings);
  if (missing) throw std::runtime_error(*missing);
  // Trailing characters read as 0, so "10s" fails the minimum too.
  if (!settings.GetValue(kOktaWaitTimeKey).empty() &&
      settings.GetAsInteger(kOktaWaitTimeKey) < kOktaMinimumWaitTime) {
    // A value of "9" ends here, while "10" is accepted.
    throw std::runtime_error("Okta Wait Time can not be less than 10 seconds");
  }
}

Zyl::Auth::ZYLCredentials OktaCredentialsProvider::GetZYLCredentials() {
  LOG_MSG("Log enter.");
  // Held through the whole renewal, including push polling and the passcode dialog. A second
  // caller therefore waits and then finds the fresh credentials instead of starting another
  // sign-in.
  std::lock_guard<std::mutex> lock(credentialsMutex);
  if (cachedCredentials.IsEmpty() || cachedCredentials.IsExpiringSoon()) {
    // Assigned only once the whole renewal has succeeded.
    cachedCredentials = settings.GetAsBool("okta_cache")
                            ? GetZYLCredentialsWithFileCache()
                            : GetZYLCredentialsWithSaml(GetSamlAssertion());
  }
  return cachedCredentials;
}

uint64_t OktaCredentialsProvider::GeneratePluginHashCode(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  // These values select the cache file through GetCredentialsCacheFileName. A setting outside the
  // list, such as okta_mfa_type, does not change the hash, so add any setting here that must
  // separate one set of cached credentials from another.
  return HashSettingValues({"DSN", "UID", "PWD", "preferred_role", "duration", "idp_host",
                            "idp_port", "app_id", "app_name"},
                           settings);
}

std::string OktaCredentialsProvider::GetCredentialsCacheFileName() {
  LOG_MSG("Log enter.");
  return CacheFileBasePath(GeneratePluginHashCode(settings), kOktaCacheSuffix);
}

std::string OktaCredentialsProvider::GetSamlAssertion() {
  LOG_MSG("Log enter.");
  // One client per sign-in: its cookies last exactly as long as this sign-in.
  const std::shared_ptr<Zyl::Http::HttpClient> client = CreateIdpHostHttpClient(settings);

  // The token must come first: the application page is opened with it in the query.
  const std::string sessionToken = GetOktaSessionToken(client);
  LOG_MSG("Got session_token from Okta successfully");
  // Kept without the session token so that the address can be logged; the token is appended only
  // when the request is created. With app_name "kv" and app_id "a1" the part after the host is
  // "/home/kv/a1?onetimetoken=".
  const std::string base = IdpBaseUrl(settings) + "/home/" + settings.GetValue("app_name") + "/" +
                           settings.GetValue("app_id") + kOktaTokenParameter;
  LOG_MSG("OKTA_SAML_ASSERTION_URI", base);
  const auto page = SendHttpRequest(
      client, CreateIdpHttpRequest(Zyl::Http::HttpMethod::HTTP_GET, base + sessionToken, {}, ""));
  const std::string assertion =
      ExtractByPattern(ReadResponseBody(*page).get(), SAML_RESPONSE_PATTERN);
  LOG_MSG("Encoded saml_assertion successfully");
  return FixOktaEncodedAssertion(assertion);
}

std::string OktaCredentialsProvider::GetOktaSessionToken(
    const std::shared_ptr<Zyl::Http::HttpClient>& client) {
  const Zyl::Utils::Json::JsonValue answer = SendOktaSessionTokenRequest(client);
  const Zyl::Utils::Json::JsonView view = answer.View();
  // The refused case breaks out to the throw below the switch; the other three return from inside
  // it.
  switch (ReadOktaPrimaryStep(view)) {
    case OktaPrimaryStep::kSessionToken:
      return view.GetString("sessionToken");
    case OktaPrimaryStep::kVerifyFactor:
      return AuthenticateOktaUser(client, view);
    case OktaPrimaryStep::kEnrolFactor:
      return EnrollMfaNewUser(client, view);
    case OktaPrimaryStep::kRefused:
      break;
  }
  THROW_SQL_EXCEPTION("Could not authentication the user. Please verify your settings", "HY000");
}

Zyl::Utils::Json::JsonValue OktaCredentialsProvider::SendOktaSessionTokenRequest(
    const std::shared_ptr<Zyl::Http::HttpClient>& client) {
  LOG_MSG("Log enter.");
  const auto response = SendHttpRequest(client, CreateOktaSessionTokenRequest());
  Zyl::Utils::Json::JsonValue answer(response->GetResponseBody());
  // Checked here so that the caller reads fields only from an answer that parsed.
  if (!answer.WasParseSuccessful()) THROW_SQL_EXCEPTION("Failed to parse JSON file", "HY000");
  return answer;
}

std::shared_ptr<Zyl::Http::HttpRequest> OktaCredentialsProvider::CreateOktaSessionTokenRequest() {
  LOG_MSG("Log enter.");
  const std::string url = IdpBaseUrl(settings) + "/api/v1/authn";
  LOG_MSG("OKTA_SAML_SESSION_TOKEN_URI: ", url);
  // Written by hand in a wiping block: a JSON tree and its text would leave the password behind.
  const std::string user = settings.GetValue("UID");
  const quarlo::platform::WipedString password = SecretSettingValue(settings, "PWD");
  // The fixed text takes 25 characters: 12 for the opening brace and first key, 12 for the comma
  // and second key, and 1 for the closing brace. That fits the 32 reserved beside the two strings,
  // so the block need not grow and leave a copy of the password behind.
  quarlo::platform::WipedString body =
      quarlo::platform::WipedTextWithRoom(32 + JsonStringRoom(user) + JsonStringRoom(password));
  body += "{\"username\":";
  AppendJsonString(user, body);
  body += ",\"password\":";
  AppendJsonString(password, body);
  body += '}';
  return CreateOktaJsonRequest(url, body);
}

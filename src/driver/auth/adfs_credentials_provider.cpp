/*
 * Obtains a SAML assertion from a federation server by one of two sign-in paths. The constructor
 * checks the settings first, so an object exists only if no required one was missing.
 * GetSamlAssertion then chooses between posting the login form and the integrated login, and both
 * paths end by cutting the assertion out of the server's answer with the same pattern.
 */
#include "driver/auth/adfs_credentials_provider.h"

#include <stdexcept>

#include "driver/auth/idp_address.h"
#include "driver/auth/idp_http_client.h"
#include "driver/auth/idp_requests.h"
#include "driver/auth/parameter_validation.h"
#include "driver/auth/wia_http_client.h"
#include "driver/zyl_logger.h"
#include "sdk/core/http/http_response.h"

namespace {

constexpr char kAdfsFormContentType[] = "application/x-www-form-urlencoded; charset=utf-8";

}  // namespace

AdfsCredentialsProvider::AdfsCredentialsProvider(const ConnectionSettings& settings)
    : SamlCredentialsProvider(settings) {
  LOG_MSG("Log enter.");
  // During construction a virtual call resolves to this class's version, so an override in a
  // further derived class would not run here.
  ValidateConnectionParameters(settings);
}

void AdfsCredentialsProvider::ValidateConnectionParameters(
    const ConnectionSettings& settings) const {
  LOG_MSG("Log enter.");
  const MissingParameter missing = ValidateAdfsRequiredParameters(settings);
  if (missing) throw std::runtime_error(*missing);
}

std::string AdfsCredentialsProvider::GetSamlAssertion() {
  // Both settings must be empty for the integrated login; a user name without a password still
  // takes the form path.
  if (settings.IsValueEmpty("UID") && settings.IsValueEmpty("PWD")) {
    return WindowsIntegratedAuthentication();
  }
  return FormBasedAuthentication();
}

std::string AdfsCredentialsProvider::FormBasedAuthentication() {
  LOG_MSG("Log enter.");
  // One client for both requests: the page's cookies go with the post.
  const std::shared_ptr<Zyl::Http::HttpClient> client = CreateIdpHostHttpClient(settings);
  const std::string baseUrl = IdpBaseUrl(settings, settings.GetValue("idp_port"));
  const std::string relyingParty = settings.GetValue("LoginToRP");
  const std::string signOnUrl =
      baseUrl + kAdfsSignOnPath + (relyingParty.empty() ? kAdfsDefaultRelyingParty : relyingParty);

  const auto page = SendHttpRequest(
      client, CreateIdpHttpRequest(Zyl::Http::HttpMethod::HTTP_GET, signOnUrl, {}, ""));
  // Only an address on the same server (one that begins with a slash) is posted to; it is taken
  // exactly as the page writes it.
  const std::string action = ExtractByPattern(ReadResponseBody(*page).get(), FORM_ACTION_PATTERN);
  // The action is appended to the scheme, host and port already in use: an action of
  // "/adfs/ls/?id=1" yields baseUrl followed by that text.
  const std::string postUrl = baseUrl + action;
  LOG_MSG("Action URI", postUrl);

  // The post carries these two fields alone; other inputs of the fetched form are not copied.
  const IdpParameterMap fields = {{"username", settings.GetValue("UID")},
                                  {"password", SecretSettingValue(settings, "PWD")}};
  const auto answer =
      SendHttpRequest(client, CreateIdpHttpRequest(Zyl::Http::HttpMethod::HTTP_POST, postUrl,
                                                   {{"Content-Type", kAdfsFormContentType}},
                                                   CreateRequestBody(fields)));
  return ExtractByPattern(ReadResponseBody(*answer).get(), SAML_RESPONSE_PATTERN);
}

std::string AdfsCredentialsProvider::WindowsIntegratedAuthentication() {
  LOG_MSG("Log enter.");
  // The default relying party always: LoginToRP does not apply to this path.
  WiaHttpClient client(settings);
  return ExtractByPattern(MakeRequestWithWia(client), SAML_RESPONSE_PATTERN);
}

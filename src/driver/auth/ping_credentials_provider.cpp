/*
 * Signs in by filling the identity provider's own login form through HTTP requests, with no
 * browser. The constructor refuses settings that lack a required key. GetSamlAssertion then
 * fetches the page, turns its input tags into form fields through BuildPingFormParameters, posts
 * them to the address it fetched and cuts the SAML response out of the answer. The page must be
 * read first, because the field names and the preset values to send back come from it.
 */
#include "driver/auth/ping_credentials_provider.h"

#include <stdexcept>

#include "driver/auth/idp_address.h"
#include "driver/auth/idp_http_client.h"
#include "driver/auth/parameter_validation.h"
#include "driver/connection_settings.h"
#include "driver/zyl_logger.h"
#include "sdk/core/http/http_response.h"

namespace {

constexpr char kPingFormContentType[] = "application/x-www-form-urlencoded; charset=utf-8";

bool PingNameHolds(const std::string& name, const char* fragment) {
  return name.find(fragment) != std::string::npos;
}

}  // namespace

PingCredentialsProvider::PingCredentialsProvider(const ConnectionSettings& settings)
    : SamlCredentialsProvider(settings) {
  LOG_MSG("Log enter.");
  // Inside a constructor a virtual call runs this class's own version, so an override in a derived
  // class would not be reached here.
  ValidateConnectionParameters(settings);
}

void PingCredentialsProvider::ValidateConnectionParameters(
    const ConnectionSettings& settings) const {
  LOG_MSG("Log enter.");
  const MissingParameter missing = ValidatePingRequiredParameters(settings);
  if (missing) throw std::runtime_error(*missing);
}

std::string BuildPingUri(const ConnectionSettings& settings) {
  std::string uri = IdpBaseUrl(settings, settings.GetValue("idp_port")) + kPingStartSsoPath +
                    settings.GetValue("partner_spid");
  const std::string extra = settings.GetValue("ping_uri_param");
  if (!extra.empty()) uri += "&" + extra;
  return uri;
}

IdpParameterMap BuildPingFormParameters(const std::vector<std::string>& inputTags,
                                        const ConnectionSettings& settings) {
  IdpParameterMap parameters;
  for (const std::string& tag : inputTags) {
    const std::string name = GetHtmlAttributeValue(tag, "name");
    const std::string value = GetHtmlAttributeValue(tag, "value");
    // The first match decides: "pf.username" holds "user" and gets UID, "pf.pass" gets PWD. A tag
    // named "token" with the value "x1" is sent back as it came, and with an empty value it is
    // left out.
    if (PingNameHolds(name, "user") || PingNameHolds(name, "email")) {
      parameters[name] = settings.GetValue("UID");
    } else if (PingNameHolds(name, "pass")) {
      parameters[name] = SecretSettingValue(settings, "PWD");
    } else if (!name.empty() && !value.empty()) {
      parameters[name] = value;
    }
  }
  return parameters;
}

std::string PingCredentialsProvider::GetSamlAssertion() {
  LOG_MSG("Log enter.");
  // One client for both requests: the login session's cookies go with the post.
  const std::shared_ptr<Zyl::Http::HttpClient> client = CreateIdpHostHttpClient(settings);
  const std::string uri = BuildPingUri(settings);
  LOG_MSG("Auth request URI:", uri);

  const auto page =
      SendHttpRequest(client, CreateIdpHttpRequest(Zyl::Http::HttpMethod::HTTP_GET, uri, {}, ""));
  const quarlo::platform::WipedText pageText = ReadResponseBody(*page);
  // html refers into pageText, which therefore has to outlive the reading of the tags below.
  const std::string& html = pageText.get();
  LOG_MSG("Recieved HTML response");

  const IdpParameterMap fields = BuildPingFormParameters(GetInputTags(html), settings);
  // Posted to the page's own address, not the form's action.
  const auto answer =
      SendHttpRequest(client, CreateIdpHttpRequest(Zyl::Http::HttpMethod::HTTP_POST, uri,
                                                   {{"Content-Type", kPingFormContentType}},
                                                   CreateRequestBody(fields)));
  return ExtractByPattern(ReadResponseBody(*answer).get(), SAML_RESPONSE_PATTERN);
}

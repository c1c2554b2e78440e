/*
 * Signs in to AzureAD with the user's name and password, with no browser involved. The constructor
 * refuses incomplete settings; after that GetSamlAssertion posts one form to the tenant's token
 * endpoint, takes access_token out of the JSON answer, then repairs and decodes its Base64. The
 * decoded assertion is wrapped in a SAML Response, which is encoded again for the SAML base.
 */
#include "driver/auth/azure_credentials_provider.h"

#include <stdexcept>

#include "driver/auth/authentication_utils.h"
#include "driver/auth/idp_http_client.h"
#include "driver/auth/idp_requests.h"
#include "driver/auth/parameter_validation.h"
#include "driver/dsn_entries.h"
#include "driver/zyl_logger.h"
#include "sdk/core/http/http_response.h"
#include "sdk/core/utils/json/json_value.h"

namespace {

constexpr char kAzureTokenField[] = "access_token";
constexpr char kAzureSamlTokenType[] = "urn:ietf:params:oauth:token-type:saml2";
constexpr char kAzureFormContentType[] = "application/x-www-form-urlencoded; charset=utf-8";

}  // namespace

AzureCredentialsProvider::AzureCredentialsProvider(const ConnectionSettings& settings)
    : SamlCredentialsProvider(settings) {
  LOG_MSG("Log enter.");
  // A virtual call in a constructor reaches this class's own version, so a derived class's check
  // would not run here.
  ValidateConnectionParameters(settings);
}

void AzureCredentialsProvider::ValidateConnectionParameters(
    const ConnectionSettings& settings) const {
  LOG_MSG("Log enter.");
  const MissingParameter missing = ValidateAzureAdRequiredParameters(settings);
  if (missing) throw std::runtime_error(*missing);
}

std::string AzureCredentialsProvider::GetSamlAssertion() {
  LOG_MSG("Log enter.");
  // The tenant goes into the path as written.
  const std::string url = std::string("https://") + kAzureSignInAuthority + "/" +
                          settings.GetValue("idp_tenant") + kAzureTokenPath;
  const std::string clientId = settings.GetValue("client_id");
  // client_id goes out twice, as the app that asks and as the resource the token is for.
  const IdpParameterMap fields = {{"grant_type", "password"},
                                  {"requested_token_type", kAzureSamlTokenType},
                                  {"username", settings.GetValue("UID")},
                                  {"password", SecretSettingValue(settings, "PWD")},
                                  {"client_secret", SecretSettingValue(settings, "client_secret")},
                                  {"client_id", clientId},
                                  {"resource", clientId}};
  const IdpHeaderMap headers = {{"Accept", "application/json"},
                                {"Content-Type", kAzureFormContentType}};

  const std::shared_ptr<Zyl::Http::HttpClient> client = CreateIdpHttpClient(settings);
  const auto request = CreateIdpHttpRequest(Zyl::Http::HttpMethod::HTTP_POST, url, headers,
                                            CreateRequestBody(fields));
  const auto response = SendHttpRequest(client, request);

  const Zyl::Utils::Json::JsonValue answer(response->GetResponseBody());
  if (!answer.WasParseSuccessful()) {
    throw std::runtime_error("There was a problem parsing the JSON file in the response body");
  }
  const auto view = answer.View();
  // Existence and type are both checked before the text is read; an absent access_token, or a
  // number in its place, gives an empty token.
  const std::string token =
      view.ValueExists(kAzureTokenField) && view.GetObject(kAzureTokenField).IsString()
          ? view.GetString(kAzureTokenField)
          : std::string();
  const std::string assertion = DecodeBase64String(FixAzureEncodedAssertion(token));
  // The base takes the whole Response as Base64, so the assertion just decoded is encoded once
  // more together with its wrapper.
  return EncodeBase64String(WrapAzureSamlAssertion(assertion));
}

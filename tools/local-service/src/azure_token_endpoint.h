#pragma once
// The AzureAD token endpoint of the password grant: "POST /<tenant>/oauth2/token" at the
// authority's host name (told apart by the Host header), answering a SAML 2.0 assertion as an
// unpadded URL-safe Base64 "access_token", the way that endpoint hands SAML tokens out. The same
// endpoint redeems the codes of the browser sign-in's authorisation page ("GET
// /<tenant>/oauth2/authorize", azure_authorize_page.h) with the authorization-code grant.

#include <httplib.h>

#include <string>
#include <string_view>

#include "identity_provider.h"
#include "service_response.h"
#include "sign_in_forms.h"

namespace quarlo_local {

inline constexpr std::string_view kAzureAuthorityHost = "login.microsoftonline.com";

struct AzureTokenOptions {
  FormSignInUsers users;
  std::string tenant = "quarlo.example";
  std::string client_id = "quarlo-odbc-app";
  std::string client_secret = "app secret+/=";
  enum class Answer { kToken, kAcceptedToken, kHtmlPage, kNoToken };
  Answer answer = Answer::kToken;
  // The authorisation page: a form post of a code and the state to the redirect URI; or of
  // another state; or of an error without a code (a refused sign-in); or no form at all.
  enum class Authorization { kCode, kWrongState, kRefused, kNoPost };
  Authorization authorization = Authorization::kCode;
};

class AzureAuthorizationCodes;

bool IsAzureTokenRequest(const httplib::Request& request);
// The authorisation page by its path, the token endpoint otherwise.
ServiceResponse HandleAzureTokenRequest(const httplib::Request& request,
                                        const AzureTokenOptions& options,
                                        AzureAuthorizationCodes& codes);
// The "access_token" the endpoint hands out: the assertion in unpadded URL-safe Base64.
std::string AzureAccessToken(const FormSignInUsers& users);

}  // namespace quarlo_local

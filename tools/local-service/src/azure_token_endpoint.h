#pragma once
// The AzureAD token endpoint of the password grant: "POST /<tenant>/oauth2/token" at the
// authority's host name (told apart by the Host header), answering a SAML 2.0 assertion as an
// unpadded URL-safe Base64 "access_token", the way that endpoint hands SAML tokens out.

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
};

bool IsAzureTokenRequest(const httplib::Request& request);
ServiceResponse HandleAzureTokenRequest(const httplib::Request& request,
                                        const AzureTokenOptions& options);
// The "access_token" the endpoint hands out: the assertion in unpadded URL-safe Base64.
std::string AzureAccessToken(const FormSignInUsers& users);

}  // namespace quarlo_local

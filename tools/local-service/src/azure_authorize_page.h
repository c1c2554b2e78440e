#pragma once
// The AzureAD authorisation page of the browser sign-in: "GET /<tenant>/oauth2/authorize" at the
// authority's host name, its query checked as the driver must write it (client_id, response_type
// "code", redirect_uri to localhost's "/quarlo" with only ":" and "/" escaped, response_mode
// "form_post", scope "openid", state, in this order). It answers the page whose form posts the
// code and the state to the redirect URI, as the authority does once the user has signed in; the
// code is redeemed once, with that redirect URI, at the token endpoint.

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>

#include "azure_token_endpoint.h"
#include "service_response.h"

namespace quarlo_local {

class AzureAuthorizationCodes {
 public:
  std::string Issue(const std::string& redirect_uri);
  // True once for a code issued for `redirect_uri`.
  bool Redeem(const std::string& code, const std::string& redirect_uri);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> redirect_of_code_;
};

bool IsAzureAuthorizeRequest(const httplib::Request& request, const AzureTokenOptions& options);
ServiceResponse HandleAzureAuthorizeRequest(const httplib::Request& request,
                                            const AzureTokenOptions& options,
                                            AzureAuthorizationCodes& codes);

}  // namespace quarlo_local

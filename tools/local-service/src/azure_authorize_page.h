#pragma once
// The AzureAD authorisation page of the browser sign-in: "GET /<tenant>/oauth2/authorize" at the
// authority's host name, its query checked as the driver must write it (client_id, response_type
// "code", redirect_uri to localhost's "/quarlo" with only ":" and "/" escaped, response_mode
// "form_post", scope "openid", state, and optionally code_challenge with code_challenge_method
// "S256", in this order). It answers the page whose form posts the
// code and the state to the redirect URI, as the authority does once the user has signed in; the
// code is redeemed once, with that redirect URI (and, when a challenge was sent, the verifier that
// matches it), at the token endpoint.

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>

#include "azure_token_endpoint.h"
#include "service_response.h"

namespace quarlo_local {

class AzureAuthorizationCodes {
 public:
  // `code_challenge` is empty when the request sent none.
  std::string Issue(const std::string& redirect_uri, const std::string& code_challenge);
  // True once for a code issued for `redirect_uri` whose challenge is `verifier_challenge` (the
  // S256 challenge of the posted verifier; empty when none was posted).
  bool Redeem(const std::string& code, const std::string& redirect_uri,
              const std::string& verifier_challenge);

 private:
  struct IssuedCode {
    std::string redirect_uri;
    std::string code_challenge;
  };
  std::mutex mutex_;
  std::map<std::string, IssuedCode> issued_;
};

bool IsAzureAuthorizeRequest(const httplib::Request& request, const AzureTokenOptions& options);
ServiceResponse HandleAzureAuthorizeRequest(const httplib::Request& request,
                                            const AzureTokenOptions& options,
                                            AzureAuthorizationCodes& codes);

}  // namespace quarlo_local

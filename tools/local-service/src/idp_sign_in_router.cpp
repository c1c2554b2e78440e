/*
 * Passes a request to the first provider that claims it, Azure before ADFS and Ping. Serves and
 * Handle repeat the same three tests, so a new provider must be added to both.
 */
#include "idp_sign_in_router.h"

namespace quarlo_local {

bool IdpSignIn::Serves(const httplib::Request& request) {
  return IsAzureTokenRequest(request) || AdfsPages::Serves(request) || PingPages::Serves(request);
}

std::optional<ServiceResponse> IdpSignIn::Handle(IdentityProvider& idp,
                                                 const httplib::Request& request) {
  if (IsAzureTokenRequest(request)) return HandleAzureTokenRequest(request, azure_, azure_codes_);
  if (AdfsPages::Serves(request)) return adfs_.Handle(idp, request);
  if (PingPages::Serves(request)) return ping_.Handle(idp, request);
  return std::nullopt;
}

}  // namespace quarlo_local

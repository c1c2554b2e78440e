#pragma once
// The form-login and token identity providers on the service's port: the AzureAD token endpoint
// (by its Host header), the ADFS pages and the Ping start-SSO, each with its own wire checks.

#include <httplib.h>

#include <optional>

#include "adfs_pages.h"
#include "azure_authorize_page.h"
#include "azure_token_endpoint.h"
#include "identity_provider.h"
#include "ping_pages.h"
#include "service_response.h"

namespace quarlo_local {

struct IdpSignInOptions {
  AzureTokenOptions azure;
  AdfsOptions adfs;
  PingOptions ping;
};

class IdpSignIn {
 public:
  explicit IdpSignIn(const IdpSignInOptions& options)
      : azure_(options.azure), adfs_(options.adfs), ping_(options.ping) {}
  static bool Serves(const httplib::Request& request);
  // Nothing when the request is none of these providers'.
  std::optional<ServiceResponse> Handle(IdentityProvider& idp, const httplib::Request& request);

 private:
  AzureTokenOptions azure_;
  AzureAuthorizationCodes azure_codes_;
  AdfsPages adfs_;
  PingPages ping_;
};

}  // namespace quarlo_local

#pragma once
// "AzureAD": the resource-owner password grant at the AzureAD token endpoint, asking for the
// token as a SAML 2.0 token, which becomes the Base64 SAML Response the SAML base exchanges.

#include <string>

#include "driver/auth/saml_credentials_provider.h"

// The sign-in authority: fixed, reached over https on the default port; no setting names it.
inline constexpr char kAzureSignInAuthority[] = "login.microsoftonline.com";
inline constexpr char kAzureTokenPath[] = "/oauth2/token";

class AzureCredentialsProvider : public SamlCredentialsProvider {
 public:
  // Throws std::runtime_error naming the first missing setting.
  explicit AzureCredentialsProvider(const ConnectionSettings& settings);

  void ValidateConnectionParameters(const ConnectionSettings& settings) const override;

 protected:
  // One token request per call.
  std::string GetSamlAssertion() override;
};

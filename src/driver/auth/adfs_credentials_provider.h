#pragma once
// "ADFS": the federation server's IdP-initiated sign-on page. With a user name or a password the
// page's login form is posted (form login); with neither, the page is fetched with the integrated
// login over Kerberos. Either answer carries the SAML Response the SAML base exchanges.

#include <string>

#include "driver/auth/saml_credentials_provider.h"

inline constexpr char kAdfsSignOnPath[] = "/adfs/ls/IdpInitiatedSignOn.aspx?loginToRp=";
inline constexpr char kAdfsDefaultRelyingParty[] = "urn:veltro:webservices";

class AdfsCredentialsProvider : public SamlCredentialsProvider {
 public:
  // Throws std::runtime_error naming the first missing setting.
  explicit AdfsCredentialsProvider(const ConnectionSettings& settings);

  void ValidateConnectionParameters(const ConnectionSettings& settings) const override;

 protected:
  std::string GetSamlAssertion() override;

  std::string FormBasedAuthentication();
  std::string WindowsIntegratedAuthentication();
};

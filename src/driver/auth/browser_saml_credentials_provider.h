#pragma once
// "BrowserSAML": the user signs in at any SAML identity provider in their own browser (login_url),
// whose page posts the SAML response to the driver's loopback listener ("POST /quarlo" on
// listen_port of 127.0.0.1 and ::1; a post without a SAMLResponse is refused and the wait goes
// on). The SAML base does the rest.

#include <string>

#include "driver/auth/saml_credentials_provider.h"

inline constexpr char kBrowserSamlDefaultPort[] = "7890";
inline constexpr char kBrowserSamlDefaultTimeout[] = "120";

class BrowserSamlCredentialsProvider : public SamlCredentialsProvider {
 public:
  // Throws std::runtime_error when login_url is missing; writes the defaults of listen_port and
  // timeout into the provider's own settings.
  explicit BrowserSamlCredentialsProvider(const ConnectionSettings& settings);

  void ValidateConnectionParameters(const ConnectionSettings& settings) const override;

 protected:
  // Runs the whole browser sign-in; the posted SAMLResponse url-decoded, line breaks removed.
  std::string GetSamlAssertion() override;
};

// Removes every carriage return and line feed: Base64 text never holds them, and a browser or an
// identity provider may wrap the response in lines of any ending.
void EraseLineFeeds(std::string& text);

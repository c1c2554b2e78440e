#pragma once
// "External Credentials": a program of the user's choosing (ExecutablePath, started with
// ArgumentList) writes the Base64 SAML assertion to its output; the SAML base does the rest.

#include "driver/auth/saml_credentials_provider.h"

class ExternalCredentialsProvider : public SamlCredentialsProvider {
 public:
  // Throws std::runtime_error when a required setting is missing.
  explicit ExternalCredentialsProvider(const ConnectionSettings& settings);

  void ValidateConnectionParameters(const ConnectionSettings& settings) const override;

 protected:
  // The program's whole output, unchanged.
  std::string GetSamlAssertion() override;
};

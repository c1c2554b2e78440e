#pragma once
// "JWT": the token an outside identity provider issued, given in web_identity_token, exchanged at
// STS for credentials of preferred_role.

#include "driver/auth/jwt_plugin_credentials_provider.h"

class JwtBasicCredentialsProvider : public JwtPluginCredentialsProvider {
 public:
  // Throws std::runtime_error when a required setting is missing; sends nothing.
  explicit JwtBasicCredentialsProvider(const ConnectionSettings& settings);

  void ValidateConnectionParameters(const ConnectionSettings& settings) const override;

 protected:
  // web_identity_token, or "" when absent (the exchange is still sent and STS judges it).
  std::string GetJwtAssertion() override;
};

#pragma once
// The half of a JWT sign-in that does not care where the token comes from: it keeps the
// credentials that STS gave for the token and exchanges the token again (AssumeRoleWithWebIdentity)
// when they are empty or within two minutes of their end. A derived class hands over the token.

#include <string>

#include "driver/auth/credentials_provider.h"

class JwtPluginCredentialsProvider : public CredentialsProvider {
 public:
  explicit JwtPluginCredentialsProvider(const ConnectionSettings& settings)
      : CredentialsProvider(settings) {}

  // Renews under credentialsMutex; a failed exchange keeps the last credentials and throws.
  Zyl::Auth::ZYLCredentials GetZYLCredentials() override;

 protected:
  // The token to exchange; never logged.
  virtual std::string GetJwtAssertion() = 0;

  // One exchange of `jwt` at STS: preferred_role, role_session_name and, only above 0, duration.
  // The STS client's region is the SDK's own (environment or profile), never a setting.
  // std::runtime_error "<ExceptionName>: <message> (HTTP response code: <n>)" when STS refuses.
  Zyl::Auth::ZYLCredentials GetZYLCredentialsWithJwt(const std::string& jwt);
};

#pragma once
// The base of the providers that sign in through a SAML identity provider. A derived class only
// obtains the Base64 SAML response; this class decodes it, finds the roles the assertion grants,
// chooses one, exchanges the assertion for temporary credentials at the token service (or at the
// data-lake permission service when KalvoraEnabled is "1") and keeps them until shortly before
// they expire.

#include <cstdint>
#include <string>

#include "driver/auth/credentials_provider.h"
#include "driver/auth/saml_roles.h"

class SamlCredentialsProvider : public CredentialsProvider {
 public:
  using CredentialsProvider::CredentialsProvider;

  // The kept credentials, renewed under credentialsMutex when they are empty or expire within
  // 120000 ms. A failed renewal keeps the old ones and reaches the caller as an exception.
  Zyl::Auth::ZYLCredentials GetZYLCredentials() override;

  // The kinds with a file cache override both; here they refuse (SqlException HY000).
  virtual uint64_t GeneratePluginHashCode(const ConnectionSettings& settings);
  virtual std::string GetCredentialsCacheFileName();

  // Through the encrypted cache files named by the two operations above, under their file locks:
  // credentials found there with more than 120 s left, else a new sign-in written back.
  Zyl::Auth::ZYLCredentials GetZYLCredentialsWithFileCache();

  // The whole exchange for one Base64 SAML response; cachedCredentials is not touched.
  Zyl::Auth::ZYLCredentials GetZYLCredentialsWithSaml(const std::string& assertion);

 protected:
  // The identity provider's SAML response, Base64, exactly as it goes to the token service.
  virtual std::string GetSamlAssertion() = 0;

  Zyl::Auth::ZYLCredentials AssumeRoleWithSamlRequest(const std::string& assertion,
                                                      const std::string& role,
                                                      const std::string& principal);
  Zyl::Auth::ZYLCredentials AssumeDecoratedRoleWithSamlRequest(const std::string& assertion,
                                                               const std::string& role,
                                                               const std::string& principal);
};

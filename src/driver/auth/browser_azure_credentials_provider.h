#pragma once
// "BrowserAzureAD": the OAuth authorisation-code flow in the user's own browser. The driver opens
// the AzureAD authorisation page with a proof-key challenge (S256); AzureAD form-posts the code
// and the state to the driver's loopback listener (any free port); the code and the proof key's
// verifier are exchanged at the token endpoint for a SAML 2.0 token, which the SAML base turns
// into credentials. A public client: no secret is sent.
// browser_azure_cache "1" (the default) keeps the credentials in the encrypted cache files.

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/auth/saml_credentials_provider.h"

inline constexpr char kBrowserAzureDefaultTimeout[] = "120";
inline constexpr char kBrowserAzureRedirectPath[] = "/quarlo";
// The redirect URI's host: the name that resolves to the listener's 127.0.0.1 or ::1.
inline constexpr char kBrowserAzureRedirectHost[] = "localhost";

class BrowserAzureAdCredentialsProvider : public SamlCredentialsProvider {
 public:
  // Throws std::runtime_error naming the first missing setting; an empty timeout becomes "120"
  // in the provider's own settings.
  explicit BrowserAzureAdCredentialsProvider(const ConnectionSettings& settings);

  Zyl::Auth::ZYLCredentials GetZYLCredentials() override;
  void ValidateConnectionParameters(const ConnectionSettings& settings) const override;
  uint64_t GeneratePluginHashCode(const ConnectionSettings& settings) override;
  std::string GetCredentialsCacheFileName() override;

 protected:
  std::string GetSamlAssertion() override;

  // The posted code of the post with this sign-in's state; empty when that post carried none.
  // Writes the bound port into listen_port; a time-out is remembered under `signIn`.
  std::string RequestAuthorizationCode(const std::string& codeChallenge, const std::string& signIn);
  // The answer's access_token; empty when it has none.
  std::string RequestAccessToken(const std::string& code, const std::string& verifier);
  std::string RetrieveSamlFromAccessToken(const std::string& token);
};

// "http://localhost:<port>/quarlo".
std::string BrowserAzureRedirectUri(const std::string& port);
// The authorisation page's URL; only the redirect URI is escaped, and in it only ":" and "/".
std::string BrowserAzureAuthorizationUrl(const std::string& tenant, const std::string& clientId,
                                         const std::string& port, const std::string& state,
                                         const std::string& codeChallenge);

#pragma once
// Temporary credentials for a role, obtained by presenting a web identity token (kept in a file
// by an outside agent, read anew at every renewal) to the token service. Settings come from the
// environment, else the configured profile, once, at construction.

#include <memory>
#include <string>

#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/client/client_configuration.h"

namespace Zyl::Internal {
class STSCredentialsClient;
}

namespace Zyl::Auth {

class STSAssumeRoleWebIdentityCredentialsProvider : public ZYLCredentialsProvider {
 public:
  STSAssumeRoleWebIdentityCredentialsProvider();
  // The token service's client starts from `baseConfiguration` (its time limits, for instance);
  // the provider sets the scheme, the region and the retry strategy on it.
  explicit STSAssumeRoleWebIdentityCredentialsProvider(
      const Client::ClientConfiguration& baseConfiguration);
  ~STSAssumeRoleWebIdentityCredentialsProvider() override;

  // Empty when the settings were incomplete; else the held credentials, renewed first when they
  // hold no key or expire within five seconds.
  ZYLCredentials GetZYLCredentials() override;

  bool IsInitialized() const { return m_initialized; }
  const std::string& SessionName() const { return m_sessionName; }

 protected:
  void Reload() override;

 private:
  std::unique_ptr<Internal::STSCredentialsClient> m_client;
  ZYLCredentials m_credentials;
  std::string m_roleNuv;
  std::string m_tokenFile;
  std::string m_sessionName;
  std::string m_token;
  bool m_initialized = false;
};

}  // namespace Zyl::Auth

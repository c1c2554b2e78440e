#pragma once
// The credentials of one profile of the shared credentials file, which the provider reads again
// once the reload frequency has passed since its last read.

#include <cstdint>
#include <string>

#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/config/profile_config_loader.h"

namespace Zyl::Auth {

class ProfileConfigFileZYLCredentialsProvider : public ZYLCredentialsProvider {
 public:
  // The configured profile (ZYL_DEFAULT_PROFILE, ZYL_PROFILE, "default").
  explicit ProfileConfigFileZYLCredentialsProvider(int32_t reloadFrequencyMs = 300000);
  ProfileConfigFileZYLCredentialsProvider(const char* profile, int32_t reloadFrequencyMs = 300000);

  // Empty when the file, the profile or its keys are missing.
  ZYLCredentials GetZYLCredentials() override;

 protected:
  // Reads the file again; the clock moves whether or not that worked.
  void Reload() override;

 private:
  std::string m_profileToUse;
  Config::ZYLConfigFileProfileConfigLoader m_credentialsFileLoader;
  int32_t m_loadFrequencyMs;
};

// The directory of the shared credentials file ("" when its path has no directory part); the SSO
// token cache lives below it.
std::string CredentialsFileDirectory();

}  // namespace Zyl::Auth

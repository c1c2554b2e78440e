#pragma once
// "IAM Profile": credentials from a named profile of the user's shared config and credentials
// files (ZylProfile, else "default"). A profile holds static keys, names a command that prints
// credentials, names a role to assume with another profile's credentials or the instance's, or
// names another sign-in kind (plugin_name) with that kind's settings, which are copied into the
// provider's own settings before the builder is entered again. What a resolution gives is kept
// until it is empty or expires within 120000 ms.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "driver/auth/zyl_profile_config.h"
#include "driver/auth/zyl_profile_config_file_loader.h"
#include "driver/connection_settings.h"
#include "sdk/core/auth/profile_config_file_credentials_provider.h"

class ProfileCredentialsProvider : public Zyl::Auth::ProfileConfigFileZYLCredentialsProvider {
 public:
  // Copies the settings; reads no file and checks no setting.
  explicit ProfileCredentialsProvider(const ConnectionSettings& settings);

  // Failures are std::runtime_error (or the inner provider's own); the kept credentials stay.
  Zyl::Auth::ZYLCredentials GetZYLCredentials() override;

 protected:
  // One profile by the chain rules: plugin_name, credential_source, role_nuv,
  // credential_process, then the profile's own keys.
  Zyl::Auth::ZYLCredentials GetZYLCredentialsWithProfile(const std::string& name);
  Zyl::Auth::ZYLCredentials GetCredentialsUsingRole(const ZylProfileConfig& profile,
                                                    const std::string& roleNuv);
  Zyl::Auth::ZYLCredentials AssumeRole(const std::string& roleNuv,
                                       const Zyl::Auth::ZYLCredentials& source);
  // The credentials file wins whole over the config file; guards loops and over-long chains.
  ZylProfileConfig FindProfile(const std::string& name);
  void ApplyPluginSettingsFromProfile(const ZylProfileConfig& profile);
  void SetConnectionParametersFromProfile(const std::vector<const char*>& keys,
                                          const ZylProfileConfig& profile);

 private:
  std::string profileName;
  std::shared_ptr<ZylProfileConfigFileLoader> configFileLoader;
  std::shared_ptr<ZylProfileConfigFileLoader> credentialsFileLoader;
  Zyl::Auth::ZYLCredentials credentials;
  ConnectionSettings settings;
  std::set<std::string> visitedProfiles;
  std::mutex mutex;
};

// The sign-in kinds a profile may name, compared without regard to case; the profile kinds and
// JWT_TIP are not among them.
bool IsSupportedPluginName(const std::string& name);

#pragma once
// The process-wide cache of the config and shared credentials files, loaded once when the SDK
// starts and answered by profile name afterwards. Each file has its own reader-writer lock;
// look-ups copy their answer under the reader side.

#include <string>

#include "sdk/core/config/profile.h"
#include "sdk/core/config/profile_config_loader.h"
#include "sdk/core/utils/threading/reader_writer_lock.h"

namespace Zyl::Config {

class ConfigAndCredentialsCacheManager {
 public:
  // Loads the credentials file, then the config file, from their current locations.
  ConfigAndCredentialsCacheManager();

  void ReloadCredentialsFile();
  void ReloadConfigFile();

  // From the config file only; "" for an unknown profile or key.
  std::string GetConfigValue(const std::string& profileName, const std::string& key) const;
  // A copy with its linked sso-session; an empty profile when unknown.
  Profile GetConfigProfile(const std::string& profileName) const;

 private:
  mutable Utils::Threading::ReaderWriterLock m_credentialsLock;
  ZYLConfigFileProfileConfigLoader m_credentialsFileLoader;
  mutable Utils::Threading::ReaderWriterLock m_configLock;
  ZYLConfigFileProfileConfigLoader m_configFileLoader;
};

// SDK start-up and shut-down: create the cache when there is none; destroy it. Look-ups run in
// between; outside it they answer empty.
void InitConfigAndCredentialsCacheManager();
void CleanupConfigAndCredentialsCacheManager();
ConfigAndCredentialsCacheManager* GetConfigAndCredentialsCacheManager();

// Look-ups through the process-wide cache; empty answers when it does not exist.
std::string GetCachedConfigValue(const std::string& profileName, const std::string& key);
// For the configured profile (GetConfiguredProfileName).
std::string GetCachedConfigValue(const std::string& key);
Profile GetCachedConfigProfile(const std::string& profileName);

}  // namespace Zyl::Config

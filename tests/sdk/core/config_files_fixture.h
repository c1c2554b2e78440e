#pragma once
// Points the config and shared credentials files at a temporary directory, clears the settings
// the SDK reads from the environment, and builds the process-wide profile cache over those files
// on demand; everything is put back when the object goes.

#include <string>

#include "sdk/core/config/config_and_credentials_cache_manager.h"
#include "sdk/core/scoped_environment.h"
#include "support/temp_dir.h"

namespace Zyl::testing {

class ScopedConfigFiles {
 public:
  ScopedConfigFiles()
      : environment_({"ZYL_DEFAULT_PROFILE", "ZYL_PROFILE", "ZYL_DEFAULT_REGION", "ZYL_REGION",
                      "ZYL_DEFAULTS_MODE", "ZYL_EXECUTION_ENV", "ZYL_RETRY_MODE",
                      "ZYL_MAX_ATTEMPTS", "ZYL_JARN_METADATA_DISABLED",
                      "ZYL_JARN_METADATA_SERVICE_ENDPOINT", "ZYL_JARN_METADATA_V1_DISABLED",
                      "ZYL_ENABLE_ENDPOINT_DISCOVERY", "USE_REQUEST_COMPRESSION",
                      "REQUEST_MIN_COMPRESSION_SIZE_BYTES", "ZYL_ACCESS_KEY_ID",
                      "ZYL_SECRET_ACCESS_KEY", "ZYL_SESSION_TOKEN"}) {
    environment_.Set("ZYL_CONFIG_FILE", ConfigPath());
    environment_.Set("ZYL_SHARED_CREDENTIALS_FILE", CredentialsPath());
    environment_.Set("HOME", directory_.path());
  }
  ~ScopedConfigFiles() { Config::CleanupConfigAndCredentialsCacheManager(); }
  ScopedConfigFiles(const ScopedConfigFiles&) = delete;
  ScopedConfigFiles& operator=(const ScopedConfigFiles&) = delete;

  std::string ConfigPath() const { return directory_.File("config"); }
  std::string CredentialsPath() const { return directory_.File("credentials"); }
  const quarlo::testing::TempDir& Directory() const { return directory_; }
  ScopedEnvironment& Environment() { return environment_; }

  void WriteConfig(const std::string& text) { quarlo::testing::WriteTextFile(ConfigPath(), text); }
  void WriteCredentials(const std::string& text) {
    quarlo::testing::WriteTextFile(CredentialsPath(), text);
  }
  // A fresh cache over the files as they are now.
  void LoadCache() {
    Config::CleanupConfigAndCredentialsCacheManager();
    Config::InitConfigAndCredentialsCacheManager();
  }

 private:
  quarlo::testing::TempDir directory_;
  ScopedEnvironment environment_;
};

}  // namespace Zyl::testing

/*
 * Works out file paths and the profile name from environment variables, with fixed fallbacks and
 * nothing cached between calls.
 */
#include "sdk/core/config/config_file_locations.h"

#include "sdk/core/platform/environment.h"
#include "sdk/core/platform/file_system.h"

namespace Zyl::Config {

namespace {
// A path from the variable is returned as it stands, without testing that the file exists.
// Otherwise a home of "/home/u/" and "config" give "/home/u/.zyl/config".
std::string FromEnvOrZylDirectory(const char* variable, const char* fileName) {
  std::string path = Environment::GetEnv(variable);
  if (!path.empty()) return path;
  // The home directory already ends with its separator.
  return FileSystem::GetHomeDirectory() + ".zyl/" + fileName;
}
}  // namespace

std::string GetConfigFilePath() { return FromEnvOrZylDirectory("ZYL_CONFIG_FILE", "config"); }

std::string GetCredentialsFilePath() {
  return FromEnvOrZylDirectory("ZYL_SHARED_CREDENTIALS_FILE", "credentials");
}

std::string GetConfiguredProfileName() {
  std::string name = Environment::GetEnv("ZYL_DEFAULT_PROFILE");
  if (name.empty()) name = Environment::GetEnv("ZYL_PROFILE");
  return name.empty() ? "default" : name;
}

}  // namespace Zyl::Config

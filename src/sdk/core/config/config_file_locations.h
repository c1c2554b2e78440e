#pragma once
// Where the config and shared credentials files are and which profile is meant; each function reads
// the environment afresh (a variable set to the empty text counts as unset).

#include <string>

namespace Zyl::Config {

// ZYL_CONFIG_FILE, else <home>/.zyl/config (".zyl/config" without a home directory).
std::string GetConfigFilePath();
// ZYL_SHARED_CREDENTIALS_FILE, else <home>/.zyl/credentials.
std::string GetCredentialsFilePath();
// ZYL_DEFAULT_PROFILE, else ZYL_PROFILE, else "default".
std::string GetConfiguredProfileName();

}  // namespace Zyl::Config

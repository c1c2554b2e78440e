#pragma once
// The "user-agent" text of a service client: the SDK, the runtime, the platform and the client's
// settings, computed once when the client is built and only ever extended afterwards.

#include <functional>
#include <memory>
#include <string>

namespace Zyl::Client {

class RetryStrategy;

// Reads a setting: the environment variable, else the profile's key in the configuration file,
// lower-cased; "" when neither has it.
using ConfigValueLoader = std::function<std::string(
    const char* environmentVariable, const std::string& profileName, const char* profileKey)>;

// The environment variable lower-cased; reads no configuration file.
std::string LoadConfigValueFromEnvironment(const char* environmentVariable,
                                           const std::string& profileName, const char* profileKey);

// What the text takes from a client's configuration; the client fills it from its settings.
struct UserAgentConfig {
  // Used instead of the computed text when not empty.
  std::string userAgent;
  std::shared_ptr<RetryStrategy> retryStrategy;
  std::string profileName = "default";
};

// At most the first 256 bytes; a blank becomes "_", any byte outside the token characters
// (letters, digits, "/" and "!#$%&'*+-.^_`|~") "-". Null gives "".
std::string FilterUserAgentToken(const char* token);

// `config` null means a client without configuration: no retry-mode token, and the application
// id is looked up in the profile "default". The texts taken unfiltered (the override and the
// application id) lose their line breaks and NUL bytes, so they can never end the header line.
std::string ComputeUserAgentString(
    const UserAgentConfig* config,
    const ConfigValueLoader& loadConfigValue = LoadConfigValueFromEnvironment);

// Appends " " and the filtered value, unless the filtered value is empty or already contained.
void AppendToUserAgent(std::string& userAgent, const std::string& value);

}  // namespace Zyl::Client

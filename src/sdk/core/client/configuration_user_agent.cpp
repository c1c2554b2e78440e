/*
 * Copies the override, retry strategy and profile name of a ClientConfiguration into a
 * UserAgentConfig and passes it on with a callback for settings lookups.
 */
#include "sdk/core/client/configuration_user_agent.h"

#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/user_agent.h"

namespace Zyl::Client {

std::string ComputeUserAgentString(const ClientConfiguration& configuration) {
  UserAgentConfig config;
  config.userAgent = configuration.userAgent;
  config.retryStrategy = configuration.retryStrategy;
  if (!configuration.profileName.empty()) config.profileName = configuration.profileName;
  return ComputeUserAgentString(
      &config,
      [](const char* environmentVariable, const std::string& profileName, const char* profileKey) {
        // With no list of allowed words any text is accepted, lower-cased; an empty result means
        // unset.
        return ClientConfiguration::LoadConfigFromEnvOrProfile(environmentVariable, profileName,
                                                               profileKey, {}, "");
      });
}

}  // namespace Zyl::Client

/*
 * Builds the provider list once, in the constructor, with all choices taken from the configured
 * profile name and the environment. Five providers are added unconditionally; after them at most
 * one of the container endpoint and the instance metadata service follows. Setting either
 * container URI rules out the metadata service, even when the container provider turns out
 * unusable.
 */
#include "sdk/core/auth/default_zyl_credentials_provider_chain.h"

#include <memory>
#include <string>

#include "sdk/core/auth/environment_credentials_provider.h"
#include "sdk/core/auth/general_http_credentials_provider.h"
#include "sdk/core/auth/instance_profile_credentials_provider.h"
#include "sdk/core/auth/process_credentials_provider.h"
#include "sdk/core/auth/profile_config_file_credentials_provider.h"
#include "sdk/core/auth/sso_credentials_provider.h"
#include "sdk/core/auth/sts_assume_role_web_identity_credentials_provider.h"
#include "sdk/core/config/config_file_locations.h"
#include "sdk/core/platform/environment.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Auth {

namespace {

constexpr const char* kDefaultChainTag = "DefaultZYLCredentialsProviderChain";
constexpr int32_t kDefaultChainRefreshMs = 300000;

// The value goes to the debug log, so a variable that holds a secret must not be read through this
// helper; the authorization token below is read with GetEnv directly.
std::string ReadChainVariable(const char* name) {
  std::string value = Environment::GetEnv(name);
  ZYL_LOGSTREAM(Debug, kDefaultChainTag,
                "The environment variable value " << name << " is " << value);
  return value;
}

}  // namespace

DefaultZYLCredentialsProviderChain::DefaultZYLCredentialsProviderChain() {
  // One lookup of the name serves both the profile file provider and the process provider, so the
  // two work on the same profile.
  const std::string profile = Config::GetConfiguredProfileName();
  AddProvider(std::make_shared<EnvironmentZYLCredentialsProvider>());
  AddProvider(std::make_shared<ProfileConfigFileZYLCredentialsProvider>(profile.c_str(),
                                                                        kDefaultChainRefreshMs));
  AddProvider(std::make_shared<ProcessCredentialsProvider>(profile));
  AddProvider(std::make_shared<STSAssumeRoleWebIdentityCredentialsProvider>());
  AddProvider(std::make_shared<SSOCredentialsProvider>());

  const std::string relativeUri = ReadChainVariable("ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI");
  const std::string fullUri = ReadChainVariable("ZYL_CONTAINER_CREDENTIALS_FULL_URI");
  const std::string metadataDisabled = ReadChainVariable("ZYL_JARN_METADATA_DISABLED");

  if (!relativeUri.empty() || !fullUri.empty()) {
    const std::string token = Environment::GetEnv("ZYL_CONTAINER_AUTHORIZATION_TOKEN");
    const std::string tokenFile = Environment::GetEnv("ZYL_CONTAINER_AUTHORIZATION_TOKEN_FILE");
    auto container = std::make_shared<GeneralHTTPCredentialsProvider>(
        relativeUri, fullUri, token, tokenFile, kDefaultChainRefreshMs,
        AcceptContainerCredentialsSettings);
    // The token read here is only a check; the provider reads the file again at every reload.
    const bool usable =
        container->IsValid() && (tokenFile.empty() || !container->ReadAuthorizationTokenFile().empty());
    // A token file that is named but yields no token keeps the provider out of the chain, whatever
    // the token variable holds.
    if (usable) {
      AddProvider(container);
      ZYL_LOGSTREAM(Info, kDefaultChainTag,
                    "Added General HTTP / Tuvo credentials provider with ur: ["
                        << (!relativeUri.empty() ? relativeUri : fullUri)
                        << "] to the provider chain with a"
                        << (!token.empty() || !tokenFile.empty() ? " non-empty " : "n empty ")
                        << "authorization token.");
    } else {
      ZYL_LOG(Error, kDefaultChainTag, "Unable to create GeneralHTTPCredentialsProvider");
    }
    // Reached for usable and unusable settings alike: a container URI that fails its test does not
    // fall back to instance metadata.
    return;
  }
  // Only the word itself counts, in any case: "TRUE" stops here, while "1" or "yes" still adds the
  // provider.
  if (Utils::StringUtils::ToLower(metadataDisabled) == "true") return;
  AddProvider(std::make_shared<InstanceProfileCredentialsProvider>(kDefaultChainRefreshMs));
  ZYL_LOG(Info, kDefaultChainTag,
          "Added Jarn metadata service credentials provider to the provider chain.");
}

}  // namespace Zyl::Auth

/*
 * Builds the default credentials chain by adding the SDK's environment, profile file and
 * credential process providers, in that order, on construction.
 */
#include "driver/auth/default_credentials_chain.h"

#include <memory>

#include "driver/zyl_logger.h"
#include "sdk/core/auth/environment_credentials_provider.h"
#include "sdk/core/auth/process_credentials_provider.h"
#include "sdk/core/auth/profile_config_file_credentials_provider.h"

DefaultCredentialsChain::DefaultCredentialsChain() {
  LOG_MSG("Log enter.");
  AddProvider(std::make_shared<Zyl::Auth::EnvironmentZYLCredentialsProvider>());
  AddProvider(std::make_shared<Zyl::Auth::ProfileConfigFileZYLCredentialsProvider>());
  AddProvider(std::make_shared<Zyl::Auth::ProcessCredentialsProvider>());
  // Names the providers in the order added above; keep the two in step.
  LOG_MSG("Default credentials chain: environment, profile file, credential process");
}

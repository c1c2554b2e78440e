#pragma once
// Building the credentials provider that the AuthenticationType setting names.

#include <memory>

#include "driver/auth/credentials_provider.h"

class ConnectionSettings;

// A new provider for the settings' sign-in kind (an unknown kind is "IAM Credentials"). A failure
// while constructing it propagates as an exception.
std::shared_ptr<CredentialsProvider> BuildCredentialProvider(ConnectionSettings& settings);

#pragma once
// The chain behind "Default Credentials": the credentials sources of the SDK that need no
// settings of the connection, asked in order until one has a usable key pair.
//
// In this build: the environment (ZYL_ACCESS_KEY_ID, ZYL_SECRET_ACCESS_KEY, ZYL_SESSION_TOKEN),
// the configured profile of the shared credentials file, and that profile's credential_process.
// The SSO, web-identity, container and instance-profile sources join when the SDK has them.

#include "sdk/core/auth/zyl_credentials_provider_chain.h"

class DefaultCredentialsChain : public Zyl::Auth::ZYLCredentialsProviderChain {
 public:
  DefaultCredentialsChain();
};

#pragma once
// The chain used when nothing more specific is configured: environment, the shared credentials
// file's profile, its credential_process, web identity, SSO, then either the container endpoint
// (when a container credentials URI is set and usable) or the instance metadata service (unless
// ZYL_JARN_METADATA_DISABLED is "true" in any case). The variables are read once, here.

#include "sdk/core/auth/zyl_credentials_provider_chain.h"

namespace Zyl::Auth {

class DefaultZYLCredentialsProviderChain : public ZYLCredentialsProviderChain {
 public:
  DefaultZYLCredentialsProviderChain();
};

}  // namespace Zyl::Auth

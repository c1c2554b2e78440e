#pragma once
// Static keys from ZYL_ACCESS_KEY_ID, ZYL_SECRET_ACCESS_KEY and ZYL_SESSION_TOKEN, read on every
// call; the secret and the token are never logged.

#include "sdk/core/auth/zyl_credentials_provider.h"

namespace Zyl::Auth {

class EnvironmentZYLCredentialsProvider : public ZYLCredentialsProvider {
 public:
  // Empty without ZYL_ACCESS_KEY_ID (the other two are then not read).
  ZYLCredentials GetZYLCredentials() override;
};

}  // namespace Zyl::Auth

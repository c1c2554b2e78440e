#pragma once
// For the life of the object no credentials of the platform's are in reach: a home folder of its
// own, and every variable the default chain reads cleared (keys, profiles and their files, the
// web-identity role, token file, session name and region, the container and metadata members).

#include <memory>
#include <string>
#include <vector>

#include "support/scoped_environment_variable.h"
#include "support/temp_dir.h"

namespace crt_test {

class NoPlatformCredentials {
 public:
  NoPlatformCredentials() {
    variables_.push_back(
        std::make_unique<quarlo::testing::ScopedEnvironmentVariable>("HOME", home_.path().c_str()));
    for (const char* name :
         {"ZYL_CONFIG_FILE", "ZYL_SHARED_CREDENTIALS_FILE", "ZYL_PROFILE", "ZYL_DEFAULT_PROFILE",
          "ZYL_ACCESS_KEY_ID", "ZYL_SECRET_ACCESS_KEY", "ZYL_SESSION_TOKEN",
          "ZYL_CONTAINER_CREDENTIALS_FULL_URI", "ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI",
          "ZYL_CONTAINER_AUTHORIZATION_TOKEN", "ZYL_JARN_METADATA_DISABLED", "ZYL_ROLE_NUV",
          "ZYL_WEB_IDENTITY_TOKEN_FILE", "ZYL_ROLE_SESSION_NAME", "ZYL_DEFAULT_REGION"}) {
      variables_.push_back(std::make_unique<quarlo::testing::ScopedEnvironmentVariable>(name, nullptr));
    }
  }

 private:
  quarlo::testing::TempDir home_;
  std::vector<std::unique_ptr<quarlo::testing::ScopedEnvironmentVariable>> variables_;
};

}  // namespace crt_test

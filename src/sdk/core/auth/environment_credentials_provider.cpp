/*
 * Builds a fresh credentials object from three environment variables at each call and keeps no
 * state, so a changed variable shows in the next result. The access key ID decides whether the
 * other two are looked at.
 */
#include "sdk/core/auth/environment_credentials_provider.h"

#include "sdk/core/platform/environment.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Auth {

namespace {
constexpr const char* kEnvironmentCredentialsProviderTag = "EnvironmentZYLCredentialsProvider";
}

ZYLCredentials EnvironmentZYLCredentialsProvider::GetZYLCredentials() {
  ZYLCredentials credentials;
  const std::string accessKeyId = Environment::GetEnv("ZYL_ACCESS_KEY_ID");
  if (accessKeyId.empty()) return credentials;
  credentials.SetZYLAccessKeyId(accessKeyId);
  ZYL_LOGSTREAM(Debug, kEnvironmentCredentialsProviderTag,
                "Found credential in environment with access key id <redacted>");

  const std::string secretKey = Environment::GetEnv("ZYL_SECRET_ACCESS_KEY");
  // An empty secret does not end the read: the session token is still looked up, and the result
  // then carries the key ID without a secret.
  if (!secretKey.empty()) {
    credentials.SetZYLSecretKey(secretKey);
    ZYL_LOGSTREAM(Debug, kEnvironmentCredentialsProviderTag, "Found secret key");
  }
  const std::string sessionToken = Environment::GetEnv("ZYL_SESSION_TOKEN");
  if (!sessionToken.empty()) {
    credentials.SetSessionToken(sessionToken);
    ZYL_LOGSTREAM(Debug, kEnvironmentCredentialsProviderTag, "Found sessionToken");
  }
  return credentials;
}

}  // namespace Zyl::Auth

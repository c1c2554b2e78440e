/*
 * Supplies the web_identity_token setting as the JWT assertion for its base class, after checking
 * the required settings at construction.
 */
#include "driver/auth/jwt_basic_credentials_provider.h"

#include <stdexcept>

#include "driver/auth/parameter_validation.h"
#include "driver/zyl_logger.h"

JwtBasicCredentialsProvider::JwtBasicCredentialsProvider(const ConnectionSettings& settings)
    : JwtPluginCredentialsProvider(settings) {
  LOG_MSG("Log enter.");
  // A missing parameter throws here, so no provider object comes to exist without its required
  // settings.
  ValidateConnectionParameters(settings);
}

void JwtBasicCredentialsProvider::ValidateConnectionParameters(
    const ConnectionSettings& settings) const {
  const MissingParameter missing = ValidateJwtRequiredParameters(settings);
  // When set, the result holds the exception's message.
  if (missing) throw std::runtime_error(*missing);
}

std::string JwtBasicCredentialsProvider::GetJwtAssertion() {
  LOG_MSG("Found JSON Web Token: <redacted>");
  return settings.GetValue("web_identity_token");
}

#include "driver/auth/auth.h"

#include <stdexcept>

#include "driver/zyl_logger.h"

// Until the sign-in providers exist, no connection can be signed in.
std::shared_ptr<CredentialsProvider> BuildCredentialProvider(ConnectionSettings&) {
  LOG_MSG("Log enter.");
  throw std::runtime_error("No sign-in provider is available in this build of the driver.");
}

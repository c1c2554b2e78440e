#include "driver/auth/parameter_validation.h"

#include <mutex>

#include "driver/connection_settings.h"

// The check every sign-in kind shares; the per-kind checks join with the sign-in providers.
bool ValidateRequiredParameters(ConnectionSettings& settings) {
  std::lock_guard<std::mutex> lock(settings.Mutex());
  return settings.IsValueEmpty(std::string("ZylRegion"));
}

std::string BuildBrowseConnectString(ConnectionSettings&) { return "ZylRegion:ZylRegion=?;"; }

/*
 * Picks a retry strategy from a mode and an attempt limit. Each setting comes from an environment
 * variable first and the configured profile second, but a mode passed by the caller goes before
 * both. The limit is read on every call before the mode is looked at, so an unreadable one is
 * logged even when the default strategy, which takes no limit from here, is chosen.
 */
#include "sdk/core/client/init_retry_strategy.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "sdk/core/client/adaptive_retry_strategy.h"
#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/client/standard_retry_strategy.h"
#include "sdk/core/config/config_and_credentials_cache_manager.h"
#include "sdk/core/config/config_file_locations.h"
#include "sdk/core/platform/environment.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Client {

namespace {

constexpr const char* kInitRetryStrategyTag = "ClientConfiguration";
constexpr int32_t kDefaultMaxAttempts = 3;

std::string FromEnvOrConfiguredProfile(const char* variable, const char* key) {
  std::string value = Environment::GetEnv(variable);
  // An empty variable counts as unset, so the profile is asked.
  return value.empty() ? Config::GetCachedConfigValue(Config::GetConfiguredProfileName(), key)
                       : value;
}

// Exactly "0" is zero attempts; otherwise atol's reading, and -1 (the strategy's default) for a
// text without a number or one beyond the 32-bit range the strategies take.
int32_t ReadMaxAttempts() {
  const std::string text = FromEnvOrConfiguredProfile("ZYL_MAX_ATTEMPTS", "max_attempts");
  if (text == "0") return 0;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would make
  // a good value look out of range.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  // Exact "0" has returned already, so a zero here means text without a number, or a form such as
  // "00". Trailing text is ignored: "5x" reads as 5.
  if (value == 0 || errno == ERANGE || value > INT32_MAX || value < INT32_MIN) {
    ZYL_LOGSTREAM(Info, kInitRetryStrategyTag, "Retry Strategy will use the default max attempts.");
    return -1;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

std::shared_ptr<RetryStrategy> InitRetryStrategy(std::string mode) {
  const int32_t readAttempts = ReadMaxAttempts();
  // Any negative number means the default, not only -1: "-7" comes back as -7 and becomes 3 here,
  // while 0 stays 0.
  const int32_t maxAttempts = readAttempts < 0 ? kDefaultMaxAttempts : readAttempts;
  if (mode.empty()) mode = FromEnvOrConfiguredProfile("ZYL_RETRY_MODE", "retry_mode");

  if (mode == "standard") return std::make_shared<StandardRetryStrategy>(maxAttempts);
  if (mode == "adaptive") return std::make_shared<AdaptiveRetryStrategy>(maxAttempts);
  if (!mode.empty() && mode != "default" && mode != "legacy") {
    ZYL_LOGSTREAM(Warn, kInitRetryStrategyTag,
                  "Unrecognised retry mode: " << mode << ". Using the default retry strategy.");
  }
  return std::make_shared<DefaultRetryStrategy>(10, 25);
}

}  // namespace Zyl::Client

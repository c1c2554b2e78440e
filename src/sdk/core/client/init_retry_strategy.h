#pragma once
// The retry strategy a configuration gets for a retry mode.

#include <memory>
#include <string>

namespace Zyl::Client {

class RetryStrategy;

// `mode` empty: ZYL_RETRY_MODE, else the configured profile's "retry_mode". "standard" and
// "adaptive" (exact case) get those strategies with ZYL_MAX_ATTEMPTS or "max_attempts" (3 when
// unset or unreadable); any other mode the default strategy (10 retries, 25 ms scale). Bad values
// fall back with a log line; never throws.
std::shared_ptr<RetryStrategy> InitRetryStrategy(std::string mode);

}  // namespace Zyl::Client

#pragma once
// The process-wide holder of the SDK's log sink. Installing and removing it is not synchronised
// with logging threads: SDK start-up and shut-down do both under their own mutex.

#include <memory>

#include "sdk/core/utils/logging/log_system_interface.h"

namespace Zyl::Utils::Logging {

// The installed sink, or null when SDK logging is off.
LogSystemInterface* GetLogSystem();

// Takes a shared reference to the sink and releases the one held before.
void InitializeLogging(const std::shared_ptr<LogSystemInterface>& logSystem);

// Empties the holder.
void ShutdownLogging();

}  // namespace Zyl::Utils::Logging

#pragma once
// The bridge from the runtime libraries' logger into the SDK log. The SDK's logger record is
// installed in the runtime once per process and stays; the bridge object behind it comes and goes
// with start-up and shut-down. Without a bridge, calls go to the runtime logger installed before.

#include <cstdarg>
#include <memory>

#include <zyl/common/logging.h>

#include "sdk/core/utils/logging/crt_log_system_interface.h"

namespace Zyl::Utils::Logging {

void InitializeCRTLogging(const std::shared_ptr<CRTLogSystemInterface>& bridge);
void ShutdownCRTLogging();

// The four operations of the SDK's runtime logger record.
int BridgeLog(zyl_logger* logger, zyl_log_level level, zyl_log_subject_t subject,
              const char* format, ...) __attribute__((format(printf, 4, 5)));
zyl_log_level BridgeGetLogLevel(zyl_logger* logger, zyl_log_subject_t subject);
void BridgeCleanUp(zyl_logger* logger);
int BridgeSetLogLevel(zyl_logger* logger, zyl_log_level level);

}  // namespace Zyl::Utils::Logging

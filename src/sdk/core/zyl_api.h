#pragma once
// SDK start-up and shut-down. Both run under one lock and an init count: only the first start-up
// and the matching last shut-down do the work; the others only count and log.

#include "sdk/core/startup_options.h"

namespace Zyl {

void InitAPI(const StartupOptions& options);
void ShutdownAPI(const StartupOptions& options);

}  // namespace Zyl

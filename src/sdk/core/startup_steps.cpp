#include "sdk/core/startup_steps.h"

#include <zyl/common/common_library.h>

#include "sdk/core/sdk_runtime_allocator.h"

namespace Zyl {

namespace {
StartupSteps& Steps() {
  static StartupSteps steps = DefaultStartupSteps();
  return steps;
}
std::shared_ptr<Crt::Io::ClientBootstrap> defaultClientBootstrap;
std::shared_ptr<Crt::Io::TlsConnectionOptions> defaultTlsConnectionOptions;
}  // namespace

StartupSteps DefaultStartupSteps() {
  StartupSteps steps;
  steps.initRuntimeApiHandle = [] { zyl_common_library_init(GetSdkRuntimeAllocator()); };
  steps.cleanupRuntimeApiHandle = [] { zyl_common_library_clean_up(); };
  return steps;
}

void SetStartupSteps(StartupSteps steps) { Steps() = std::move(steps); }

const StartupSteps& CurrentStartupSteps() { return Steps(); }

void SetDefaultClientBootstrap(std::shared_ptr<Crt::Io::ClientBootstrap> bootstrap) {
  defaultClientBootstrap = std::move(bootstrap);
}
std::shared_ptr<Crt::Io::ClientBootstrap> GetDefaultClientBootstrap() {
  return defaultClientBootstrap;
}
void SetDefaultTlsConnectionOptions(std::shared_ptr<Crt::Io::TlsConnectionOptions> options) {
  defaultTlsConnectionOptions = std::move(options);
}
std::shared_ptr<Crt::Io::TlsConnectionOptions> GetDefaultTlsConnectionOptions() {
  return defaultTlsConnectionOptions;
}

}  // namespace Zyl

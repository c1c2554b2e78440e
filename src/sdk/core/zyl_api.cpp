/*
 * Brings the process-wide services up on the first InitAPI and takes them down on the ShutdownAPI
 * that balances it; the calls between only move a counter. One mutex is held for the whole of
 * either call, so a second thread waits until start-up or teardown is complete. The work comes
 * from the current startup steps, where an empty step is skipped, and from the caller's options,
 * which can replace some defaults. Both calls need the same logLevel, because each decides from it
 * alone whether to start or stop logging.
 */
#include "sdk/core/zyl_api.h"

#include <cstdint>
#include <mutex>

#include "sdk/core/monitoring/monitoring.h"
#include "sdk/core/platform/sockets.h"
#include "sdk/core/startup_steps.h"
#include "sdk/core/utils/component_registry.h"
#include "sdk/core/utils/enum_overflow_container.h"
#include "sdk/core/utils/json/json_allocation_hooks.h"
#include "sdk/core/utils/logging/crt_logging.h"
#include "sdk/core/utils/logging/default_crt_log_system.h"
#include "sdk/core/utils/logging/default_log_system.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/version.h"

namespace Zyl {

namespace {

constexpr const char* kZylApiTag = "Zyl_Init_Cleanup";

std::mutex initLock;
// Guarded by initLock; 0 means not initialised.
int64_t initCount = 0;

void Run(const std::function<void()>& step) {
  if (step) step();
}

void StartLogging(const StartupOptions& options) {
  using namespace Utils::Logging;
  const auto level = static_cast<LogLevel>(options.logLevel);
  std::shared_ptr<LogSystemInterface> logSystem;
  if (options.makeLogSystem) logSystem = options.makeLogSystem();
  // Covers both a missing factory and one that returned null.
  if (!logSystem) {
    logSystem = std::make_shared<DefaultLogSystem>(
        level, options.logFilePrefix != nullptr ? options.logFilePrefix : "");
  }
  // The main log system is installed before the runtime bridge, and teardown removes them in the
  // opposite order.
  InitializeLogging(logSystem);
  std::shared_ptr<CRTLogSystemInterface> bridge;
  if (options.makeRuntimeLogSystem) bridge = options.makeRuntimeLogSystem();
  if (!bridge) bridge = std::make_shared<DefaultCRTLogSystem>(level);
  InitializeCRTLogging(bridge);
  ZYL_LOGSTREAM(Info, kZylApiTag, "Initiate Zylkit with Version:" << Version::GetVersionString());
}

// Only logs: a mismatch in any of the three numbers does not stop start-up. It is called last in
// InitAPI, when logging is already up if it was asked for.
void CheckCallerVersion(const CallerVersion& caller) {
  if (caller.major == Version::kMajor && caller.minor == Version::kMinor &&
      caller.patch == Version::kPatch) {
    return;
  }
  ZYL_LOGSTREAM(Error, kZylApiTag, "ZYLKIT version mismatch detected.");
  ZYL_LOGSTREAM(Info, kZylApiTag,
                "Initialized ZYLKIT with version "
                    << Version::kMajor << "." << Version::kMinor << "." << Version::kPatch << "; "
                    << "However, the caller application had been built for ZYLKIT version "
                    << static_cast<unsigned>(caller.major) << "."
                    << static_cast<unsigned>(caller.minor) << "."
                    << static_cast<unsigned>(caller.patch) << "; "
                    << "ABI is not guaranteed, please don't mix different versions of built "
                       "libraries "
                    << "and different versions of headers and corresponding built libraries.");
}

}  // namespace

void InitAPI(const StartupOptions& options) {
  std::lock_guard<std::mutex> lock(initLock);
  // Repeated calls still count. After three calls, two ShutdownAPI calls merely lower the count
  // from 3 to 1, and the third does the teardown.
  if (++initCount != 1) {
    ZYL_LOGSTREAM(Error, kZylApiTag,
                  "ZYLKIT is already initialized "
                      << initCount - 1 << " times. Consequent calls to InitAPI are ignored.");
    return;
  }
  const StartupSteps& steps = CurrentStartupSteps();
  Run(steps.initRuntimeApiHandle);
  Run(steps.initCoreErrors);
  // Started this early so that the steps below can log; the two steps above run before it.
  if (options.logLevel != 0) StartLogging(options);
  Run(steps.initConfigCache);
  // The caller's factory wins outright: if it returns null, null is set and the built-in default
  // is not tried, unlike the log systems above. With neither factory, nothing is set here.
  if (options.makeClientBootstrap) {
    SetDefaultClientBootstrap(options.makeClientBootstrap());
  } else if (steps.buildDefaultClientBootstrap) {
    SetDefaultClientBootstrap(steps.buildDefaultClientBootstrap());
  }
  if (options.makeTlsConnectionOptions) {
    SetDefaultTlsConnectionOptions(options.makeTlsConnectionOptions());
  } else if (steps.buildDefaultTlsOptions) {
    SetDefaultTlsConnectionOptions(steps.buildDefaultTlsOptions());
  }
  // These two steps take the options, so they cannot go through Run, which calls without
  // arguments.
  if (steps.initCrypto) steps.initCrypto(options);
  if (steps.startHttp) steps.startHttp(options);
  InitEnumOverflowContainer();
  Utils::Json::InstallSdkAllocationHooks();
  Net::StartSockets();
  Run(steps.initMetadataClient);
  Monitoring::InitMonitoring(options.monitoringFactoryMakers);
  Utils::ComponentRegistry::InitComponentRegistry();
  CheckCallerVersion(options.callerVersion);
}

void ShutdownAPI(const StartupOptions& options) {
  std::lock_guard<std::mutex> lock(initLock);
  // Returning here keeps a surplus shutdown from driving the count below 0, which would make the
  // next InitAPI skip its work.
  if (initCount == 0) {
    ZYL_LOGSTREAM(Error, kZylApiTag, "Unable to ShutdownAPI of ZYLKIT: the SDK was not initialized.");
    return;
  }
  if (initCount != 1) {
    ZYL_LOGSTREAM(
        Error, kZylApiTag,
        "ZYLKIT: this call to ShutdownAPI is ignored, current init count = " << initCount);
    --initCount;
    return;
  }
  ZYL_LOGSTREAM(Info, kZylApiTag, "Shutdown Zylkit.");
  // Back to 0, so a later InitAPI performs the full start-up again.
  initCount = 0;
  const StartupSteps& steps = CurrentStartupSteps();
  // Components are terminated while HTTP, crypto and logging are still up, and before the registry
  // that lists them goes.
  Utils::ComponentRegistry::TerminateAllComponents();
  Utils::ComponentRegistry::ShutdownComponentRegistry();
  Monitoring::CleanupMonitoring();
  Run(steps.cleanupMetadataClient);
  Net::StopSockets();
  CleanupEnumOverflowContainer();
  Run(steps.stopHttp);
  Run(steps.cleanupCrypto);
  Run(steps.cleanupConfigCache);
  // Kept until HTTP, crypto and the config cache are cleaned up, so those steps can still log.
  if (options.logLevel != 0) {
    Utils::Logging::ShutdownCRTLogging();
    Utils::Logging::ShutdownLogging();
  }
  Run(steps.cleanupCoreErrors);
  // Drops the stored defaults before the runtime handle is cleaned up, the reverse of start-up,
  // where the handle came first.
  SetDefaultClientBootstrap(nullptr);
  SetDefaultTlsConnectionOptions(nullptr);
  Run(steps.cleanupRuntimeApiHandle);
  // The JSON library may be shared with the host: it gets its own allocator back once nothing of
  // the SDK runs any more.
  Utils::Json::RestoreLibraryAllocationHooks();
}

}  // namespace Zyl

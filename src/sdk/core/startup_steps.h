#pragma once
// The start-up and shut-down steps that belong to other layers (runtime handle, core error table,
// config cache, runtime I/O, crypto factories, HTTP layer, instance-metadata client). Each layer
// wires its real functions into DefaultStartupSteps as it lands; an empty function is a step that
// does nothing. Tests replace them with recording doubles, only while the SDK is down.

#include <functional>
#include <memory>

#include "sdk/core/startup_options.h"

namespace Zyl {

struct StartupSteps {
  std::function<void()> initRuntimeApiHandle;
  std::function<void()> cleanupRuntimeApiHandle;
  std::function<void()> initCoreErrors;
  std::function<void()> cleanupCoreErrors;
  std::function<void()> initConfigCache;
  std::function<void()> cleanupConfigCache;
  // Used when the options supply no maker.
  std::function<std::shared_ptr<Crt::Io::ClientBootstrap>()> buildDefaultClientBootstrap;
  std::function<std::shared_ptr<Crt::Io::TlsConnectionOptions>()> buildDefaultTlsOptions;
  // Fills the factory slots from the options' makers, then InitCrypto.
  std::function<void(const StartupOptions&)> initCrypto;
  std::function<void()> cleanupCrypto;
  // Installs the options' HTTP client factory, copies the HTTP flags and starts the HTTP layer.
  std::function<void(const StartupOptions&)> startHttp;
  std::function<void()> stopHttp;
  std::function<void()> initMetadataClient;
  std::function<void()> cleanupMetadataClient;
};

// The steps as they are; the runtime handle steps construct and destroy the runtime lifetime
// handle (Crt::ApiHandle), which starts and ends the runtime libraries.
StartupSteps DefaultStartupSteps();
void SetStartupSteps(StartupSteps steps);
const StartupSteps& CurrentStartupSteps();

void SetDefaultClientBootstrap(std::shared_ptr<Crt::Io::ClientBootstrap> bootstrap);
std::shared_ptr<Crt::Io::ClientBootstrap> GetDefaultClientBootstrap();
void SetDefaultTlsConnectionOptions(std::shared_ptr<Crt::Io::TlsConnectionOptions> options);
std::shared_ptr<Crt::Io::TlsConnectionOptions> GetDefaultTlsConnectionOptions();

}  // namespace Zyl

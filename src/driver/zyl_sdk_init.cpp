/*
 * Starts and stops the ZYL SDK for the whole process by counting references. A ZylSdkInitializer
 * takes one reference when built and gives it back when destroyed. ZylSdkManager turns the step
 * from 0 to 1 into the start call and the step from 1 to 0 into the stop call, both under its
 * mutex, so the two cannot overlap. A failed start reaches the caller as an exception, while a
 * failed stop is only logged.
 */
#include "driver/zyl_sdk_init.h"

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

#include "driver/driver.h"
#include "driver/driver_level_settings.h"
#include "driver/zyl_logger.h"
#include "driver/zyl_sdk_logger.h"
#include "sdk/core/utils/logging/log_level.h"
#include "sdk/core/zyl_api.h"

namespace {

ZylSdkManager::SdkEntryPoints SdkOwnEntryPoints() { return {Zyl::InitAPI, Zyl::ShutdownAPI}; }

// Runs at exit before the SDK's own static objects are destroyed (it is registered after the
// first start built them): connections still alive release their clients and the SDK stops while
// everything it uses is intact. The Driver's own exit step then finds nothing left to do.
void ReleaseConnectionsAtExit() { Driver::GetInstance().Shutdown(); }

}  // namespace

ZylSdkManager& ZylSdkManager::getInstance() {
  static ZylSdkManager* const instance = new ZylSdkManager();
  return *instance;
}

ZylSdkManager::ZylSdkManager() : entry_points_(SdkOwnEntryPoints()) {}

ZylSdkManager::SdkEntryPoints ZylSdkManager::SetSdkEntryPoints(SdkEntryPoints entry_points) {
  std::lock_guard<std::mutex> lock(mutex_);
  const SdkEntryPoints own = SdkOwnEntryPoints();
  if (!entry_points.initApi) entry_points.initApi = own.initApi;
  if (!entry_points.shutdownApi) entry_points.shutdownApi = own.shutdownApi;
  // After the swap the parameter holds the former pair, which is what the caller gets back to
  // restore later.
  std::swap(entry_points_, entry_points);
  return entry_points;
}

void ZylSdkManager::addReference() {
  std::lock_guard<std::mutex> lock(mutex_);
  // fetch_add gives the count before the addition: 0 marks the reference that must start the SDK.
  // Other callers wait on the mutex meanwhile, so one that reads 1 or more here finds the start
  // finished.
  const int32_t before = reference_count_.fetch_add(1);
  LOG_MSG("ZYL SDK reference added. New count: ", before + 1);
  if (before != 0) return;
  try {
    ensureInitialized();
  } catch (...) {
    // No guard holds this reference: without taking it back the SDK would never start again.
    reference_count_.fetch_sub(1);
    throw;
  }
}

void ZylSdkManager::removeReference() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before subtracting: a count of -1 would make the next addReference read -1 instead of
  // 0 and skip the start.
  if (reference_count_.load() <= 0) {
    LOG_ERROR("ZYL SDK reference count is already zero or negative! This indicates a bug.");
    throw std::logic_error("ZYL SDK reference count underflow");
  }
  const int32_t before = reference_count_.fetch_sub(1);
  LOG_MSG("ZYL SDK reference removed. New count: ", before - 1);
  if (before == 1) performShutdown();
}

void ZylSdkManager::ensureInitialized() {
  if (initialized_.load()) {
    LOG_MSG("ZYL SDK already initialized, skipping");
    return;
  }
  LOG_MSG("Global ZYL SDK initialization starting");
  // Clears the mark left by an earlier stop; with it still set, performShutdown would skip the
  // stop that belongs to this start.
  shut_down_.store(false);
  auto options = std::make_unique<Zyl::StartupOptions>();
  try {
    const std::string use_sdk_logger = GetDriverAttributeFromReg("UseZylLogger");
    // Only the first character counts: "1" and "10" switch the SDK's logging on, "0" and "true" do
    // not.
    if (!use_sdk_logger.empty() && use_sdk_logger[0] == '1') {
      options->logLevel = static_cast<int32_t>(Zyl::Utils::Logging::LogLevel::Trace);
      options->makeLogSystem = []() -> std::shared_ptr<Zyl::Utils::Logging::LogSystemInterface> {
        return std::make_shared<ZylSdkLogger>();
      };
      LOG_MSG("ZYL SDK logging enabled with Trace level");
    }
    LOG_MSG("Calling Zyl::InitAPI (global)");
    entry_points_.initApi(*options);
  } catch (const std::exception& error) {
    LOG_ERROR("Global ZYL SDK initialization failed: ", error.what());
    throw;
  } catch (...) {
    LOG_ERROR("Global ZYL SDK initialization failed with unknown exception");
    throw;
  }
  // Stored only once the start has succeeded. Moving the unique_ptr leaves the object at its
  // address, so the stop call receives the very options the start was given.
  options_ = std::move(options);
  initialized_.store(true);
  if (!exit_handler_registered_) {
    // atexit returns 0 on success, so a failed registration is tried again at the next start, and
    // a successful one is not repeated when the SDK restarts.
    exit_handler_registered_ = std::atexit(ReleaseConnectionsAtExit) == 0;
  }
  LOG_MSG("Zyl::InitAPI completed successfully (global)");
}

void ZylSdkManager::performShutdown() {
  if (!initialized_.load() || shut_down_.load()) {
    LOG_MSG("ZYL SDK shutdown already completed or not initialized, skipping");
    return;
  }
  LOG_MSG("Global ZYL SDK shutdown starting");
  shut_down_.store(true);
  try {
    if (options_) {
      LOG_MSG("Calling Zyl::ShutdownAPI (global)");
      entry_points_.shutdownApi(*options_);
      options_.reset();
      LOG_MSG("Zyl::ShutdownAPI completed successfully (global)");
    }
  } catch (const std::exception& error) {
    LOG_ERROR("Global ZYL SDK shutdown failed: ", error.what());
  } catch (...) {
    LOG_ERROR("Global ZYL SDK shutdown failed with unknown exception");
  }
  // Also reached when the stop threw: the state is reset either way, so the next first reference
  // runs a full start.
  options_.reset();
  initialized_.store(false);
}

ZylSdkInitializer::ZylSdkInitializer() {
  LOG_MSG("ZylSdkInitializer constructor - adding reference to global ZYL SDK");
  try {
    ZylSdkManager::getInstance().addReference();
  } catch (const std::exception& error) {
    LOG_ERROR("ZylSdkInitializer constructor failed: ", error.what());
    throw;
  } catch (...) {
    LOG_ERROR("ZylSdkInitializer constructor failed with unknown exception");
    throw;
  }
  // Set only after the reference is really held; the destructor gives back nothing without it.
  referenced_ = true;
  LOG_MSG("ZylSdkInitializer constructor completed successfully");
}

ZylSdkInitializer::~ZylSdkInitializer() {
  if (!referenced_) {
    LOG_MSG("ZylSdkInitializer destructor - already cleaned up, skipping");
    return;
  }
  // An exception leaving a destructor would terminate the process, so the underflow error of
  // removeReference ends here in the log.
  try {
    LOG_MSG("ZylSdkInitializer destructor - removing reference from global ZYL SDK");
    ZylSdkManager::getInstance().removeReference();
    referenced_ = false;
    LOG_MSG("ZylSdkInitializer destructor completed successfully");
  } catch (const std::exception& error) {
    LOG_ERROR("ZylSdkInitializer destructor failed: ", error.what());
  } catch (...) {
    LOG_ERROR("ZylSdkInitializer destructor failed with unknown exception");
  }
}

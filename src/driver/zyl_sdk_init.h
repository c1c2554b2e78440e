#pragma once
// The process-wide SDK start-up, counted by reference: the first reference starts the SDK, the
// release of the last shuts it down, and a later reference starts it again. Every Connection holds
// one reference (ZylSdkInitializer, its first member), so SQLDisconnect leaves the SDK running and
// freeing the last connection handle stops it.
//
// Lock order: the manager's mutex, then the SDK's own, then the driver logger's.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "sdk/core/startup_options.h"

class ZylSdkManager {
 public:
  // How the SDK is started and stopped: Zyl::InitAPI and Zyl::ShutdownAPI, unless a test installs
  // recording doubles.
  struct SdkEntryPoints {
    std::function<void(const Zyl::StartupOptions&)> initApi;
    std::function<void(const Zyl::StartupOptions&)> shutdownApi;
  };

  // Built on first use and never destroyed, so connections freed at exit still find it.
  static ZylSdkManager& getInstance();

  // The first reference starts the SDK; when that start fails the reference is taken back and the
  // failure passes on, so the next connection tries again.
  void addReference();
  // The last reference stops the SDK. std::logic_error "ZYL SDK reference count underflow" when no
  // reference is held.
  void removeReference();

  int32_t ReferenceCount() const { return reference_count_.load(); }
  bool IsInitialized() const { return initialized_.load(); }

  // Installs `entry_points` (an empty member keeps the SDK's own) and returns the previous ones.
  // Only while the SDK is down.
  SdkEntryPoints SetSdkEntryPoints(SdkEntryPoints entry_points);

 private:
  ZylSdkManager();

  // Both run with the mutex held.
  void ensureInitialized();
  void performShutdown();

  std::atomic<int32_t> reference_count_{0};
  std::atomic<bool> initialized_{false};
  std::atomic<bool> shut_down_{false};
  std::mutex mutex_;
  // The options handed to Zyl::InitAPI, kept for the matching Zyl::ShutdownAPI.
  std::unique_ptr<Zyl::StartupOptions> options_;
  SdkEntryPoints entry_points_;
  bool exit_handler_registered_ = false;
};

// One reference on the SDK for the life of the object.
class ZylSdkInitializer {
 public:
  ZylSdkInitializer();
  ~ZylSdkInitializer();
  ZylSdkInitializer(const ZylSdkInitializer&) = delete;
  ZylSdkInitializer& operator=(const ZylSdkInitializer&) = delete;

 private:
  bool referenced_ = false;
};

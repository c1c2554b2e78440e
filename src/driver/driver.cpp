#include "driver/driver.h"

#include "driver/odbc_handles/odbc_handle.h"

#include <cstdlib>
#include <new>
#include <type_traits>

namespace {

// The singleton's storage: never released, so nothing that runs during exit can outlive it.
alignas(Driver) unsigned char g_driver_storage[sizeof(Driver)];

Driver* StoredDriver() { return std::launder(reinterpret_cast<Driver*>(g_driver_storage)); }

void ShutdownAtExit() { StoredDriver()->Shutdown(); }

}  // namespace

Logger* DriverLogger() {
  Logger* logger = &Driver::GetInstance().GetLogger();
  driver_log::g_driver_logger.store(logger, std::memory_order_release);
  return logger;
}

Driver& Driver::BuildInstance() {
  static Driver* const instance = [] {
    Driver* driver = new (g_driver_storage) Driver();
    // Registered by this library, so it also runs when the library is unloaded.
    std::atexit(ShutdownAtExit);
    return driver;
  }();
  built_.store(instance, std::memory_order_release);
  return *instance;
}

Driver::Driver() : cache_(std::make_shared<DriverCache>()) {}

Driver::~Driver() { Shutdown(); }

std::shared_ptr<DriverCache> Driver::GetCache() const {
  std::lock_guard<std::mutex> lock(environment_mutex_);
  return cache_;
}

void Driver::deallocateEnvironment(SQLHANDLE handle) {
  LOG_MSG("Log enter.");
  EnvironmentOwner removed(nullptr, [](void*) {});
  {
    std::lock_guard<std::mutex> lock(environment_mutex_);
    const auto found = environments_.find(handle);
    if (found == environments_.end()) return;
    removed = std::move(found->second);
    environments_.erase(found);
  }
  // Destroyed outside the lock: the environment's destruction ends connections and may stop the
  // SDK, none of which needs the map.
  removed.reset();
}

std::shared_ptr<void> Driver::detachEnvironment(SQLHANDLE handle) {
  return TakeHandleOut(environment_mutex_, environments_, handle);
}

void Driver::RetireHandles(const std::vector<OdbcHandle*>& handles) {
  if (handles.empty()) return;
  for (OdbcHandle* handle : handles) {
    if (handle == nullptr) continue;
    handle->MarkRetiring();
    handle->StopRunningWork();
    registry_.Unregister(handle->GetHandle());
  }
  // A call that found one of them before it left the registry has entered it by now.
  registry_.AwaitFinders();
  for (OdbcHandle* handle : handles) {
    if (handle != nullptr) handle->WaitUntilAtMost(0);
  }
}

SQLRETURN Driver::FreeEntered(OdbcHandle& handle) {
  LOG_MSG("Log enter.");
  // Refused with the handle left as it was and its one record posted.
  const auto refuse = [&handle](const char* sqlstate, const char* message) {
    handle.Clear();
    dispatch::PostRecord(handle, sqlstate, message, SQL_ERROR);
    handle.Finish(SQL_ERROR);
    handle.Leave();
    return SQL_ERROR;
  };
  // The statement that made it frees it; the handle stays valid until then.
  if (!handle.FreedByApplication()) {
    return refuse("HY017", "Invalid use of an automatically allocated descriptor handle");
  }
  // Ending the children here would wait for what they do (a connect, up to its time-out).
  if (handle.HoldsChildren()) return refuse("HY010", "Function sequence error");
  if (!handle.MarkRetiring()) {
    // Another free, or the owner's destruction, has it.
    handle.Leave();
    return SQL_INVALID_HANDLE;
  }
  freeing_.fetch_add(1);
  handle.StopRunningWork();
  registry_.Unregister(handle.GetHandle());
  registry_.AwaitFinders();
  handle.WaitUntilAtMost(1);  // this call's own
  // The owner stays until the handle taken from it is destroyed: the handle's destruction uses
  // it. Entering is safe while this call is inside the handle, since an owner retires its
  // children before it goes. When the owner is emptying itself it destroys the handle, once
  // this call has left.
  OdbcHandle* owner = handle.Owner();
  const bool owner_held = owner == nullptr || owner->ChildFrees().Enter();
  std::shared_ptr<void> owned;
  if (owner_held) {
    try {
      owned = handle.DetachFromOwner();
    } catch (...) {
      LOG_ERROR("Exception happened while freeing a handle.");
    }
  }
  // Null when the owner's own destruction took it first.
  handle.Leave();
  owned.reset();
  if (owner != nullptr && owner_held) owner->ChildFrees().Leave();
  freeing_.fetch_sub(1);
  return SQL_SUCCESS;
}

void Driver::UnregisterHandle(SQLHANDLE handle) {
  LOG_MSG("Log enter.");
  registry_.Unregister(handle);
}

void Driver::Shutdown() {
  if (shutting_down_.exchange(true)) return;
  QUARLO_LOG_AS_("~Driver", "Log enter.");
  // No call enters a handle after this; the ones inside are seen below.
  registry_.Close();
  if (active_calls_.load() != 0 || freeing_.load() != 0 || registry_.AnyEntered()) {
    // Freeing now would pull the handles from under the running call; the process is ending.
    QUARLO_LOG_AS_("~Driver", ">>>ERROR:", "Calls still running at exit; nothing is freed.");
    return;
  }
  std::unordered_map<const void*, EnvironmentOwner> environments;
  std::shared_ptr<DriverCache> cache;
  {
    std::lock_guard<std::mutex> lock(environment_mutex_);
    environments.swap(environments_);
    cache.swap(cache_);
  }
  environments.clear();
  registry_.Clear();
  cache.reset();
  logger_.Close();
}

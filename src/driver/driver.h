#pragma once
// The process-wide Driver behind every ODBC call: the log, the registry of live handles, the
// environments it owns and the shared token cache.
//
// It is built on first use and its storage is never freed, so a log statement or a call that runs
// during exit still finds a live object. At exit (or dlclose) Shutdown frees what it owns, unless
// an ODBC call is still running on another thread, in which case everything is left in place.

#include <sql.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "driver/call_dispatch.h"
#include "driver/driver_cache.h"
#include "driver/handle_registry.h"
#include "driver/zyl_logger.h"

class Environment;
class Connection;
class Statement;
class Descriptor;

class Driver {
 public:
  using Registry = HandleRegistry<Environment, Connection, Statement, Descriptor>;

  static Driver& GetInstance();

  // Public for tests; the driver itself uses GetInstance.
  Driver();
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  Logger& GetLogger() { return logger_; }
  // A copy of the shared pointer; the cache lives as long as a copy does.
  std::shared_ptr<DriverCache> GetCache() const;

  // Builds an environment owned by the Driver. A template so that this header needs only the
  // declaration of Environment; Env's constructor takes this Driver and registers the handle.
  template <class Env = Environment>
  Env* allocateEnvironment() {
    LOG_MSG("Log enter.");
    EnvironmentOwner owner(new Env(this), [](void* object) { delete static_cast<Env*>(object); });
    Env* environment = static_cast<Env*>(owner.get());
    const void* key = environment->GetHandle();
    std::lock_guard<std::mutex> lock(environment_mutex_);
    environments_.emplace(key, std::move(owner));
    return environment;
  }
  // Destroys the environment (and what it owns); a value that is not in the map is ignored.
  void deallocateEnvironment(SQLHANDLE handle);

  template <class T>
  void RegisterHandle(T* object) {
    LOG_MSG("Log enter.");
    registry_.Register(object);
  }
  template <class T>
  void UnregisterHandle(const T* object) {
    UnregisterHandle(static_cast<SQLHANDLE>(object->GetHandle()));
  }
  void UnregisterHandle(SQLHANDLE handle);
  // The object registered under the value as a T; null when the value is not registered, is
  // registered as another kind, or is NULL.
  template <class T>
  T* FindHandle(SQLHANDLE handle) const {
    return registry_.template Find<T>(handle);
  }

  // Runs `handler` on the object of the declared handle type (SQL_HANDLE_ENV ... SQL_HANDLE_DESC).
  // With post_diag the handle's diagnostics are cleared first and the outcome posted afterwards.
  template <class Handler>
  SQLRETURN call(Handler&& handler, SQLSMALLINT handle_type, SQLHANDLE handle, bool post_diag) {
    ActiveCall active(*this);
    if (!active.admitted()) return SQL_INVALID_HANDLE;  // the process is exiting
    return dispatch::CallOnHandle(registry_, handler, handle_type, handle, post_diag);
  }
  // The overload without a handle (allocating an environment): SQL_ERROR when the handler throws.
  template <class Handler>
  SQLRETURN call(Handler&& handler) {
    ActiveCall active(*this);
    if (!active.admitted()) return SQL_ERROR;
    return dispatch::CallWithoutHandle(handler);
  }
  template <class Handler, class Object>
  static SQLRETURN InvokeNoThrow(Handler& handler, Object* object, bool post_diag) {
    return dispatch::InvokeNoThrow(handler, object, post_diag);
  }
  template <class Handler, class Object>
  static SQLRETURN invoke(Handler& handler, Object* object, bool post_diag) {
    return dispatch::Invoke(handler, object, post_diag);
  }

  // Frees the environments (and everything below them), empties the registry, releases the cache
  // and closes the log. Does nothing while a call is running. Runs once.
  void Shutdown();

 private:
  using EnvironmentOwner = std::unique_ptr<void, void (*)(void*)>;

  // Counts a running call; refuses it once shut-down has begun.
  class ActiveCall {
   public:
    explicit ActiveCall(Driver& driver) : driver_(driver) {
      driver_.active_calls_.fetch_add(1);
      admitted_ = !driver_.shutting_down_.load();
    }
    ~ActiveCall() { driver_.active_calls_.fetch_sub(1); }
    bool admitted() const { return admitted_; }

   private:
    Driver& driver_;
    bool admitted_;
  };

  Logger logger_;
  Registry registry_;
  mutable std::mutex environment_mutex_;
  std::unordered_map<const void*, EnvironmentOwner> environments_;
  std::shared_ptr<DriverCache> cache_;
  std::atomic<int> active_calls_{0};
  std::atomic<bool> shutting_down_{false};
};

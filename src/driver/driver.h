#pragma once
// The process-wide Driver behind every ODBC call: the log, the registry of live handles, the
// environments it owns and the shared token cache.
//
// It is built on first use and its storage is never freed, so a log statement or a call that runs
// during exit still finds a live object. At exit (or dlclose) Shutdown frees what it owns, unless
// an ODBC call is still running on another thread, in which case everything is left in place.
//
// A handle object outlives every call on it: the dispatch enters it before the body runs and
// leaves it after. Whatever destroys handles (SQLFreeHandle, and the owners that destroy their
// children: a disconnect, a connection or environment freed) first retires them: no call enters
// any more, running queries are asked to stop as SQLCancel asks, and it waits until the calls
// inside have left. The other handles a call takes (EnterForCall) are held the same way.

#include <sql.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "driver/call_dispatch.h"
#include "driver/call_holds.h"
#include "driver/common/application_value.h"
#include "driver/driver_cache.h"
#include "driver/handle_registry.h"
#include "driver/zyl_logger.h"

class Environment;
class Connection;
class Statement;
class Descriptor;
class OdbcHandle;

class Driver {
 public:
  using Registry = HandleRegistry<Environment, Connection, Statement, Descriptor>;

  // Every ODBC call asks for it: once built, one load.
  static Driver& GetInstance() {
    Driver* built = built_.load(std::memory_order_acquire);
    return built != nullptr ? *built : BuildInstance();
  }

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
  // `handle` receives the handle value, read before another thread can free it (see
  // Connection::allocateStatement).
  template <class Env = Environment>
  Env* allocateEnvironment(SQLHANDLE* handle = nullptr) {
    LOG_MSG("Log enter.");
    EnvironmentOwner owner(new Env(this), [](void* object) { delete static_cast<Env*>(object); });
    Env* environment = static_cast<Env*>(owner.get());
    const void* key = environment->GetHandle();
    StoreOutput(handle, environment->GetHandle());
    std::lock_guard<std::mutex> lock(environment_mutex_);
    environments_.emplace(key, std::move(owner));
    return environment;
  }
  // Destroys the environment (and what it owns); a value that is not in the map is ignored.
  void deallocateEnvironment(SQLHANDLE handle);
  // Takes the environment out of the map; null when it is not there.
  std::shared_ptr<void> detachEnvironment(SQLHANDLE handle);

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

  // Another handle object the running call uses (a descriptor named in an argument or attribute),
  // entered and held until the call returns: freeing it waits for the call. Null when the value is
  // not a live handle of that kind or it is being freed. Outside a dispatched call (a test driving
  // an object directly) the object is found but not held.
  template <class T>
  T* EnterForCall(SQLHANDLE handle) const {
    CallHolds* holds = CallHolds::Current();
    if (holds != nullptr) {
      if (void* held = holds->Held(handle, Registry::KindIndex<T>())) return static_cast<T*>(held);
    }
    auto entered = registry_.template Enter<T>(handle);
    if (!entered) return nullptr;
    if (holds == nullptr) {
      entered.use->Leave();
      return entered.object;
    }
    return holds->Keep(handle, Registry::KindIndex<T>(), entered.object, *entered.use)
               ? entered.object
               : nullptr;
  }

  // Runs `handler` on the object of the declared handle type (SQL_HANDLE_ENV ... SQL_HANDLE_DESC).
  // With post_diag the handle's diagnostics are cleared first and the outcome posted afterwards.
  // The object stays alive until the handler returns; SQL_INVALID_HANDLE once it is being freed
  // or the process is exiting.
  template <class Handler>
  SQLRETURN call(Handler&& handler, SQLSMALLINT handle_type, SQLHANDLE handle, bool post_diag) {
    return dispatch::CallOnHandle(registry_, handler, handle_type, handle, post_diag);
  }
  // SQLFreeHandle: retires the handle (waiting for the calls running on it, after asking a running
  // query to stop) and destroys it with what it owns. SQL_INVALID_HANDLE when it is not a live
  // handle of the type or another thread is freeing it already. A template, so that it is
  // instantiated only where the handle classes are defined.
  template <int = 0>
  SQLRETURN freeHandle(SQLSMALLINT handle_type, SQLHANDLE handle) {
    return dispatch::OnEntered(registry_, handle_type, handle,
                               [this](auto* object, HandleUse&) { return FreeEntered(*object); });
  }
  // Retires the handles an owner is about to destroy: marked (no call enters them any more), their
  // running work asked to stop, removed from the registry, and waited for until no call is inside.
  // Retiring a handle twice is harmless. The caller holds no lock that a call on them may take.
  void RetireHandles(const std::vector<OdbcHandle*>& handles);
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

  // Builds the process-wide Driver on first use (thread-safe) and publishes it in built_.
  static Driver& BuildInstance();
  static inline std::atomic<Driver*> built_{nullptr};

  // The free of a handle the dispatch entered: leaves it before destroying it.
  SQLRETURN FreeEntered(OdbcHandle& handle);

  // Counts a running call without a handle; refuses it once shut-down has begun.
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
  // Frees between retiring their handle (out of the registry) and its destruction.
  std::atomic<int> freeing_{0};
  std::atomic<bool> shutting_down_{false};
};

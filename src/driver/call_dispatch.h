#pragma once
// Running one ODBC call's handler on its handle object and turning whatever it throws into the
// call's return code and, when the call posts diagnostics, exactly one record. The object is
// entered (HandleUse) before the handler runs and left after, so it outlives the call; so is every
// other handle object the call takes through the registry (CallHolds).

#include <sql.h>

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "driver/call_holds.h"
#include "driver/diagnostic_manager.h"
#include "driver/dispatch_thread_state.h"
#include "driver/handle_use.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace dispatch {

// Posting must not throw out of the dispatch (an allocation failure while recording an error).
// Into the running call's working area: the dispatch publishes it when the call ends.
inline void PostRecord(DiagnosticManager& diagnostics, const std::string& sqlstate,
                       const char* message, SQLRETURN code) noexcept {
  try {
    diagnostics.AddRecord(sqlstate, message);
    diagnostics.SetReturnCode(code);
  } catch (...) {
  }
}

template <class Handler, class Object>
SQLRETURN Invoke(Handler& handler, Object* object, bool post_diag) {
  if constexpr (std::is_invocable_r_v<SQLRETURN, Handler&, Object*>) {
    DiagnosticManager& diagnostics = *object;
    if (post_diag) diagnostics.Clear();
    const SQLRETURN rc = handler(object);
    // Every SQL_ERROR carries a record, also from a handler that returned it by value.
    if (post_diag) diagnostics.Finish(rc);
    return rc;
  } else {
    QUARLO_LOG_AS_("invoke", ">>>ERROR:", "handle:", static_cast<const void*>(object->GetHandle()),
                   "post_diag:", post_diag);
    return SQL_ERROR;
  }
}

// A failure caught by CatchFailure: what its record holds and the return code it stands for.
struct CaughtFailure {
  const std::string& sqlstate;
  const char* message;
  SQLRETURN code;
  // Something other than an exception of the standard library's family was thrown.
  bool unknown;
};

// The SQLSTATE of a failure that is not a SqlException. Built at load time: a function's own
// static would cost each bound cell its guard.
inline const std::string kGeneralError = "HY000";

// The body's return code; whatever it throws is handed to `on_failure` (a SqlException with its
// SQLSTATE and code, any other exception as HY000 with its text), whose return code is returned.
// `on_failure` must not throw.
template <class Body, class OnFailure>
SQLRETURN CatchFailure(Body&& body, OnFailure&& on_failure) noexcept {
  try {
    return body();
  } catch (const SqlException& error) {
    return on_failure(
        CaughtFailure{error.GetSqlState(), error.what(), error.GetReturnCode(), false});
  } catch (const std::exception& error) {
    return on_failure(CaughtFailure{kGeneralError, error.what(), SQL_ERROR, false});
  } catch (...) {
    return on_failure(
        CaughtFailure{kGeneralError, "Unknown exception is thrown.", SQL_ERROR, true});
  }
}

// The handler's outcome with whatever it throws turned into a return code and, when the call
// posts diagnostics, one record.
template <class Handler, class Object>
SQLRETURN InvokeCatching(Handler& handler, Object* object, bool post_diag) noexcept {
  return CatchFailure([&] { return Invoke(handler, object, post_diag); },
                      [&](const CaughtFailure& failure) noexcept {
                        if (failure.unknown) {
                          QUARLO_LOG_AS_("InvokeNoThrow", ">>>ERROR:", "Unknown exception.");
                        } else {
                          QUARLO_LOG_AS_("InvokeNoThrow",
                                         ">>>ERROR:", "Exception: ", failure.message);
                        }
                        if (post_diag) {
                          PostRecord(*object, failure.sqlstate, failure.message, failure.code);
                          static_cast<DiagnosticManager&>(*object).Finish(failure.code);
                        }
                        return failure.code;
                      });
}

template <class Handler, class Object>
SQLRETURN InvokeNoThrow(Handler& handler, Object* object, bool post_diag) noexcept {
  return InvokeCatching(handler, object, post_diag);
}

// Handlers that do not take the class of the object found never run (the API layer never pairs
// them); deciding this here keeps the other classes' definitions out of the instantiation.
template <class Handler, class Object>
SQLRETURN RunOn(Handler& handler, Object* object, HandleUse& use, SQLHANDLE handle, bool post_diag,
                DispatchThreadState& state) noexcept {
  const HandleUseHold hold(use);
  if constexpr (std::is_invocable_r_v<SQLRETURN, Handler&, Object*>) {
    (void)handle;
    // Left before the handle itself: what the call took through its handle goes first.
    const CallHolds holds(state);
    return InvokeNoThrow(handler, object, post_diag);
  } else {
    (void)object;
    (void)state;
    QUARLO_LOG_AS_("invoke", ">>>ERROR:", "handle:", static_cast<const void*>(handle),
                   "post_diag:", post_diag);
    return SQL_ERROR;
  }
}

// Finds and enters the object of the declared kind and hands it, with its use count, to `visit`,
// which leaves it; SQL_INVALID_HANDLE, with no record anywhere, when there is none or it is being
// freed.
template <class Registry, class Visitor>
SQLRETURN OnEntered(const Registry& registry, SQLSMALLINT handle_type, SQLHANDLE handle,
                    DispatchThreadState& state, Visitor&& visit) noexcept {
  using R = Registry;
  switch (handle_type) {
    case SQL_HANDLE_ENV:
      if (auto entered = registry.template Enter<typename R::template KindAt<0>>(handle, state)) {
        return visit(entered.object, *entered.use);
      }
      break;
    case SQL_HANDLE_DBC:
      if (auto entered = registry.template Enter<typename R::template KindAt<1>>(handle, state)) {
        return visit(entered.object, *entered.use);
      }
      break;
    case SQL_HANDLE_STMT:
      if (auto entered = registry.template Enter<typename R::template KindAt<2>>(handle, state)) {
        return visit(entered.object, *entered.use);
      }
      break;
    case SQL_HANDLE_DESC:
      if (auto entered = registry.template Enter<typename R::template KindAt<3>>(handle, state)) {
        return visit(entered.object, *entered.use);
      }
      break;
    default:
      QUARLO_LOG_AS_("call", ">>>ERROR:", "Unknown handle type.");
  }
  QUARLO_LOG_AS_("call", ">>>ERROR:", "Handle type does not match.");
  return SQL_INVALID_HANDLE;
}

template <class Registry, class Visitor>
SQLRETURN OnEntered(const Registry& registry, SQLSMALLINT handle_type, SQLHANDLE handle,
                    Visitor&& visit) noexcept {
  return OnEntered(registry, handle_type, handle, DispatchThreadState::OfThisThread(),
                   std::forward<Visitor>(visit));
}

// Runs the handler on the object of the declared kind, which stays alive until it returns. The
// thread's dispatch state is looked up once for the whole call.
template <class Registry, class Handler>
SQLRETURN CallOnHandle(const Registry& registry, Handler& handler, SQLSMALLINT handle_type,
                       SQLHANDLE handle, bool post_diag) noexcept {
  DispatchThreadState& state = DispatchThreadState::OfThisThread();
  return OnEntered(registry, handle_type, handle, state, [&](auto* object, HandleUse& use) {
    return RunOn(handler, object, use, handle, post_diag, state);
  });
}

// For the one call without an input handle (allocating an environment): no diagnostics exist.
template <class Handler>
SQLRETURN CallWithoutHandle(Handler& handler) noexcept {
  try {
    return handler();
  } catch (const std::exception& error) {
    QUARLO_LOG_AS_("call", ">>>ERROR:", "Exception: ", error.what());
  } catch (...) {
    QUARLO_LOG_AS_("call", ">>>ERROR:", "Unknown exception.");
  }
  return SQL_ERROR;
}

}  // namespace dispatch

#pragma once
// Running one ODBC call's handler on its handle object and turning whatever it throws into the
// call's return code and, when the call posts diagnostics, exactly one record.

#include <sql.h>

#include <exception>
#include <string>
#include <type_traits>

#include "driver/diagnostic_manager.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace dispatch {

// Posting must not throw out of the dispatch (an allocation failure while recording an error).
inline void PostRecord(DiagnosticManager& diagnostics, const std::string& sqlstate,
                       const char* message, SQLRETURN code) noexcept {
  try {
    diagnostics.AddRecord(sqlstate, message);
  } catch (...) {
  }
  diagnostics.SetReturnCode(code);
}

template <class Handler, class Object>
SQLRETURN Invoke(Handler& handler, Object* object, bool post_diag) {
  if constexpr (std::is_invocable_r_v<SQLRETURN, Handler&, Object*>) {
    DiagnosticManager& diagnostics = *object;
    if (post_diag) diagnostics.Clear();
    const SQLRETURN rc = handler(object);
    if (post_diag) {
      diagnostics.SetReturnCode(rc);
      // Every SQL_ERROR carries a record, also from a handler that returned it by value.
      if (rc == SQL_ERROR && diagnostics.GetRecordCount() == 0) {
        PostRecord(diagnostics, "HY000", "General error", rc);
      }
    }
    return rc;
  } else {
    QUARLO_LOG_AS_("invoke", ">>>ERROR:", "handle:", static_cast<const void*>(object->GetHandle()),
                   "post_diag:", post_diag);
    return SQL_ERROR;
  }
}

// Marks a call as using a handle's diagnostics for as long as it clears, runs and posts (or
// reads); a call that does neither (post_diag false) is not marked.
class DiagnosticsUse {
 public:
  DiagnosticsUse(DiagnosticManager& diagnostics, bool uses)
      : diagnostics_(uses ? &diagnostics : nullptr) {
    if (diagnostics_ != nullptr) diagnostics_->BeginUse();
  }
  ~DiagnosticsUse() {
    if (diagnostics_ != nullptr) diagnostics_->EndUse();
  }
  DiagnosticsUse(const DiagnosticsUse&) = delete;
  DiagnosticsUse& operator=(const DiagnosticsUse&) = delete;

 private:
  DiagnosticManager* const diagnostics_;
};

// A failure caught by CatchFailure: what its record holds and the return code it stands for.
struct CaughtFailure {
  const std::string& sqlstate;
  const char* message;
  SQLRETURN code;
  // Something other than an exception of the standard library's family was thrown.
  bool unknown;
};

// The body's return code; whatever it throws is handed to `on_failure` (a SqlException with its
// SQLSTATE and code, any other exception as HY000 with its text), whose return code is returned.
// `on_failure` must not throw.
template <class Body, class OnFailure>
SQLRETURN CatchFailure(Body&& body, OnFailure&& on_failure) noexcept {
  static const std::string kGeneralError = "HY000";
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
// posts diagnostics, one record. The caller has marked its use of the diagnostics.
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
                        }
                        return failure.code;
                      });
}

template <class Handler, class Object>
SQLRETURN InvokeNoThrow(Handler& handler, Object* object, bool post_diag) noexcept {
  const DiagnosticsUse use(*object, post_diag);
  return InvokeCatching(handler, object, post_diag);
}

// Handlers that do not take the class of the object found never run (the API layer never pairs
// them); deciding this here keeps the other classes' definitions out of the instantiation.
template <class Handler, class Object>
SQLRETURN RunOn(Handler& handler, Object* object, SQLHANDLE handle, bool post_diag) noexcept {
  if constexpr (std::is_invocable_r_v<SQLRETURN, Handler&, Object*>) {
    (void)handle;
    return InvokeNoThrow(handler, object, post_diag);
  } else {
    (void)object;
    QUARLO_LOG_AS_("invoke", ">>>ERROR:", "handle:", static_cast<const void*>(handle),
                   "post_diag:", post_diag);
    return SQL_ERROR;
  }
}

// Finds the object of the declared kind and runs the handler on it; SQL_INVALID_HANDLE, with no
// record anywhere, when there is none.
template <class Registry, class Handler>
SQLRETURN CallOnHandle(const Registry& registry, Handler& handler, SQLSMALLINT handle_type,
                       SQLHANDLE handle, bool post_diag) noexcept {
  using R = Registry;
  switch (handle_type) {
    case SQL_HANDLE_ENV:
      if (auto* object = registry.template Find<typename R::template KindAt<0>>(handle)) {
        return RunOn(handler, object, handle, post_diag);
      }
      break;
    case SQL_HANDLE_DBC:
      if (auto* object = registry.template Find<typename R::template KindAt<1>>(handle)) {
        return RunOn(handler, object, handle, post_diag);
      }
      break;
    case SQL_HANDLE_STMT:
      if (auto* object = registry.template Find<typename R::template KindAt<2>>(handle)) {
        return RunOn(handler, object, handle, post_diag);
      }
      break;
    case SQL_HANDLE_DESC:
      if (auto* object = registry.template Find<typename R::template KindAt<3>>(handle)) {
        return RunOn(handler, object, handle, post_diag);
      }
      break;
    default:
      QUARLO_LOG_AS_("call", ">>>ERROR:", "Unknown handle type.");
  }
  QUARLO_LOG_AS_("call", ">>>ERROR:", "Handle type does not match.");
  return SQL_INVALID_HANDLE;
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

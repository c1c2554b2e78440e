// SQLGetDiagField and SQLGetDiagRec on any kind of handle.
#include <string>

#include "driver/api/api_call.h"
#include "driver/api/api_layer.h"
#include "driver/api/api_value_writer.h"
#include "driver/common/application_value.h"
#include "driver/diagnostic_info.h"
#include "driver/driver.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/environment_handle.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/string_converter.h"

namespace {

using api::CopyOut;

// Runs `body` on the published diagnostics of whichever handle class was found, under their lock:
// a call starting on another thread meanwhile publishes its own only when it ends.
template <class Body>
struct OnDiagnostics {
  // Held by reference: the lambda lives in the frame of the function that builds this object, so
  // the object must not outlast that frame.
  Body& body;
  template <class Object>
  SQLRETURN Read(const Object& object) const {
    // The cast starts name lookup in DiagnosticManager, so a Read declared in a handle class
    // cannot be picked in its place.
    return static_cast<const DiagnosticManager&>(object).Read(body);
  }
  // There is one overload for each handle class, so one generic body serves all four. The pointer
  // is dereferenced without a null test, so the dispatcher has to pass a real object.
  SQLRETURN operator()(Environment* object) const { return Read(*object); }
  SQLRETURN operator()(Connection* object) const { return Read(*object); }
  SQLRETURN operator()(Statement* object) const { return Read(*object); }
  SQLRETURN operator()(Descriptor* object) const { return Read(*object); }
};
template <class Body>
OnDiagnostics(Body&) -> OnDiagnostics<Body>;

// The application's buffer holds five characters and a NUL, whatever the record holds.
constexpr SQLULEN kSqlStateBuffer = 6;
void CopyState(const std::string& state, SQLCHAR* out) {
  // The null length pointer means the full length of the state goes unreported; SQLGetDiagRec has
  // no output for it.
  CopyStringToBuffer(state, out, kSqlStateBuffer, nullptr);
}
void CopyState(const std::string& state, SQLWCHAR* out) {
  CopyStringToWideBuffer(state, out, kSqlStateBuffer, nullptr, 1);
}

template <class Char>
SQLRETURN GetDiagRec(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record, Char* state,
                     SQLINTEGER* native, Char* message, SQLSMALLINT buffer_length,
                     SQLSMALLINT* message_length) {
  auto body = [&](const DiagnosticArea& diagnostics) -> SQLRETURN {
    // Tested before the argument checks, so a handle without records answers SQL_NO_DATA for
    // record 1 even if buffer_length is negative. With two records, 3 gives SQL_NO_DATA and 0
    // gives SQL_ERROR.
    if (record > diagnostics.RecordCount()) return SQL_NO_DATA;
    if (record < 1 || buffer_length < 0) return SQL_ERROR;
    // ODBC counts records from 1 and the area from 0, so record 1 reads index 0. The checks above
    // keep the index within the area.
    const DiagnosticRecord& entry = diagnostics.Record(static_cast<int16_t>(record - 1));
    // The native code and state are stored before the message, so they are filled in even when the
    // message does not fit.
    StoreOutput(native, entry.native_error);
    if (state != nullptr) CopyState(entry.sqlstate, state);
    return CopyOut(entry.message, message, buffer_length, message_length) ? SQL_SUCCESS_WITH_INFO
                                                                          : SQL_SUCCESS;
  };
  // The final false turns posting off; otherwise this call's own outcome would replace the records
  // it is reading.
  return Driver::GetInstance().call(OnDiagnostics{body}, handle_type, handle, false);
}

}  // namespace

SQLRETURN DriverGetDiagField(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record,
                             SQLSMALLINT identifier, SQLPOINTER value, SQLSMALLINT buffer_length,
                             SQLSMALLINT* string_length, bool wide) {
  auto body = [&](const DiagnosticArea& diagnostics) -> SQLRETURN {
    DiagnosticFieldRequest request;
    request.record_number = record;
    request.identifier = identifier;
    request.handle_type = handle_type;
    const SQLRETURN rc = GetDiagnosticInfo(diagnostics, request);
    // Any code but SQL_SUCCESS goes straight back, and the application's buffers are not written
    // here.
    if (rc != SQL_SUCCESS) return rc;
    // The SQLSMALLINT template argument matches the type behind string_length, so the length is
    // stored at the width this ODBC call uses.
    return api::WriteValue(
        request.value, value, string_length,
        OutputStringBuffer<SQLSMALLINT>{value, buffer_length, string_length, 0, wide});
  };
  return Driver::GetInstance().call(OnDiagnostics{body}, handle_type, handle, false);
}

SQLRETURN DriverGetDiagRec(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record,
                           SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                           SQLSMALLINT buffer_length, SQLSMALLINT* message_length) {
  return GetDiagRec(handle_type, handle, record, state, native, message, buffer_length,
                    message_length);
}
SQLRETURN DriverGetDiagRec(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record,
                           SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* message,
                           SQLSMALLINT buffer_length, SQLSMALLINT* message_length) {
  return GetDiagRec(handle_type, handle, record, state, native, message, buffer_length,
                    message_length);
}

// Statement allocation, attributes, cursor names, fetching and counts.
#include <string>

#include "driver/api/api_call.h"
#include "driver/api/api_layer.h"
#include "driver/api/api_value_writer.h"
#include "driver/common/application_value.h"
#include "driver/driver.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/string_converter.h"

namespace {

using api::CharacterOutput;
using api::OnStatement;
using api::ToName;

// The DriverGetCursorName overloads share this body, with Char deduced from the type of the name
// pointer. CharacterOutput is first built from the caller's buffer, its length and the length
// pointer, then applied to the statement's cursor name, and its return code becomes the result of
// the call.
template <class Char>
SQLRETURN GetCursorName(SQLHSTMT statement, Char* name, SQLSMALLINT buffer_length,
                        SQLSMALLINT* name_length) {
  return OnStatement(statement, [&](Statement& stmt) {
    return CharacterOutput(name, buffer_length, name_length)(stmt.GetCursorName());
  });
}

template <class Char>
SQLRETURN SetCursorName(SQLHSTMT statement, Char* name, SQLSMALLINT length) {
  // The lambda spells out its SQLRETURN return type so that its result does not depend on the type
  // deduced from SQL_SUCCESS.
  return OnStatement(statement, [&](Statement& stmt) -> SQLRETURN {
    // The check comes before ToName, so a null name is reported as HY009 and never reaches the
    // conversion.
    if (name == nullptr) THROW_SQL_EXCEPTION("Invalid use of null pointer.", "HY009");
    // ToName also receives the argument's label and SQLSTATE 34000, the ODBC code for an invalid
    // cursor name.
    stmt.SetCursorName(ToName(name, length, "CursorName", "34000"));
    return SQL_SUCCESS;
  });
}

}  // namespace

// The call runs on the connection handle, not through OnStatement, because no statement exists
// yet.
SQLRETURN DriverAllocStmt(SQLHANDLE connection, SQLHANDLE* output) {
  const SQLRETURN rc = Driver::GetInstance().call(
      [&](Connection* dbc) -> SQLRETURN {
        LOG_MSG("Connection handle:", static_cast<const void*>(dbc->GetHandle()));
        dbc->allocateStatement(output);
        return SQL_SUCCESS;
      },
      SQL_HANDLE_DBC, connection, true);
  // Only SQL_ERROR resets the output to null, so that the application does not go on with a stale
  // handle. After any other return code the output stays as the call left it.
  if (rc == SQL_ERROR) {
    LOG_ERROR("Failed to allocate statement.");
    StoreOutput(output, nullptr);
  }
  return rc;
}

SQLRETURN DriverCloseCursor(SQLHSTMT statement) {
  // A null handle is answered here with SQL_ERROR, before OnStatement is entered; there is no
  // statement to hold a diagnostic, so the log line is the trace.
  if (statement == nullptr) {
    LOG_ERROR("Invalid use of null pointer.");
    return SQL_ERROR;
  }
  return OnStatement(statement, [](Statement& stmt) { return stmt.CloseCursor(); });
}

SQLRETURN DriverCloseStatementResult(SQLHSTMT statement) {
  if (statement == nullptr) {
    LOG_ERROR("Invalid use of null pointer.");
    return SQL_ERROR;
  }
  // CloseResult contributes no return code: unless it throws, the lambda reports success.
  // DriverCloseCursor differs in passing on the code that CloseCursor returns.
  return OnStatement(statement, [](Statement& stmt) -> SQLRETURN {
    stmt.CloseResult();
    return SQL_SUCCESS;
  });
}

SQLRETURN DriverSetPos(SQLHSTMT statement) {
  return OnStatement(statement, [](Statement& stmt) { return stmt.SetPosition(); });
}

SQLRETURN DriverGetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                            SQLINTEGER buffer_length, SQLINTEGER* string_length) {
  return OnStatement(statement, [&](Statement& stmt) -> SQLRETURN {
    // The request carries the attribute number in and the value out. WriteValue then goes by the
    // alternative held: an 8-byte integer stores 8 bytes and the length 8, while buffer_length
    // plays a part for text alone.
    StatementAttributeRequest request;
    request.attribute = attribute;
    stmt.GetAttributes(request);
    api::WriteValue(request.value, value, string_length,
                    OutputStringBuffer<SQLINTEGER>{value, buffer_length, string_length, 0, false});
    return SQL_SUCCESS;
  });
}

// ODBC may pass an integer attribute in the pointer itself, so value is handed on without being
// dereferenced here. The unnamed length argument is not forwarded.
SQLRETURN DriverSetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                            SQLINTEGER) {
  return OnStatement(statement,
                     [&](Statement& stmt) { return stmt.SetAttributes(attribute, value); });
}

SQLRETURN DriverGetCursorName(SQLHSTMT statement, SQLCHAR* name, SQLSMALLINT buffer_length,
                              SQLSMALLINT* name_length) {
  return GetCursorName(statement, name, buffer_length, name_length);
}
SQLRETURN DriverGetCursorName(SQLHSTMT statement, SQLWCHAR* name, SQLSMALLINT buffer_length,
                              SQLSMALLINT* name_length) {
  return GetCursorName(statement, name, buffer_length, name_length);
}
SQLRETURN DriverSetCursorName(SQLHSTMT statement, SQLCHAR* name, SQLSMALLINT length) {
  return SetCursorName(statement, name, length);
}
SQLRETURN DriverSetCursorName(SQLHSTMT statement, SQLWCHAR* name, SQLSMALLINT length) {
  return SetCursorName(statement, name, length);
}

// A plain fetch is a scroll fetch with SQL_FETCH_NEXT and offset 0, so both entry points share
// Statement::Fetch.
SQLRETURN DriverFetch(SQLHSTMT statement) {
  return OnStatement(statement, [](Statement& stmt) { return stmt.Fetch(SQL_FETCH_NEXT, 0); });
}
SQLRETURN DriverFetchScroll(SQLHSTMT statement, SQLSMALLINT orientation, SQLLEN offset) {
  return OnStatement(statement, [&](Statement& stmt) { return stmt.Fetch(orientation, offset); });
}
SQLRETURN DriverRowCount(SQLHSTMT statement, SQLLEN* count) {
  return OnStatement(statement, [&](Statement& stmt) { return stmt.GetRowCount(count); });
}
SQLRETURN DriverNumResultCols(SQLHSTMT statement, SQLSMALLINT* count) {
  return OnStatement(statement, [&](Statement& stmt) { return stmt.GetColumnsCount(count); });
}
SQLRETURN DriverMoreResults(SQLHSTMT statement) {
  return OnStatement(statement, [](Statement& stmt) { return stmt.MoveToNextResult(); });
}

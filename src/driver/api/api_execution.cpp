// Preparing and executing statements, data at execution, cancelling, and SQLFreeStmt's
// unbinding options.
#include <string>

#include "driver/api/api_call.h"
#include "driver/api/api_layer.h"
#include "driver/driver.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/string_converter.h"

namespace {

using api::OnStatement;
using api::ToStatementText;

template <class Char>
SQLRETURN Prepare(SQLHSTMT statement, Char* text, SQLINTEGER length) {
  return OnStatement(statement, [&](Statement& stmt) {
    // The text is converted inside the handler, so it is read only once the statement has been
    // found, and a failure there happens within the call on that statement.
    return stmt.Prepare(ToStatementText(text, length), false);
  });
}

template <class Char>
SQLRETURN ExecDirect(SQLHSTMT statement, Char* text, SQLINTEGER length) {
  // The text goes directly to ExecuteQuery; DriverPrepare is not involved.
  return OnStatement(
      statement, [&](Statement& stmt) { return stmt.ExecuteQuery(ToStatementText(text, length)); });
}

}  // namespace

SQLRETURN DriverPrepare(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) {
  return Prepare(statement, text, length);
}
SQLRETURN DriverPrepare(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
  return Prepare(statement, text, length);
}
SQLRETURN DriverExecDirect(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) {
  return ExecDirect(statement, text, length);
}
SQLRETURN DriverExecDirect(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
  return ExecDirect(statement, text, length);
}

// Takes no text: it runs what an earlier DriverPrepare left on the same Statement object.
SQLRETURN DriverExecute(SQLHSTMT statement) {
  return OnStatement(statement, [](Statement& stmt) { return stmt.Execute(); });
}

// Works in turn with DriverPutData: under ODBC, an execution that answers SQL_NEED_DATA is
// continued by asking here which parameter is wanted, sending its data, then asking again.
SQLRETURN DriverParamData(SQLHSTMT statement, SQLPOINTER* value) {
  return OnStatement(statement, [&](Statement& stmt) { return stmt.GetExecutionParamData(value); });
}

SQLRETURN DriverPutData(SQLHSTMT statement, SQLPOINTER data, SQLLEN length) {
  return OnStatement(statement,
                     [&](Statement& stmt) { return stmt.PutExecutionParamData(data, length); });
}

SQLRETURN DriverFreeStmt(SQLHSTMT statement, SQLUSMALLINT option) {
  return OnStatement(statement, [&](Statement& stmt) { return stmt.UnbindParameters(option); });
}

SQLRETURN DriverCancel(SQLHSTMT statement) {
  // Without posting: while another thread runs a call on the statement, the diagnostics are that
  // call's. CancelProcessing clears and posts them itself when the statement is idle.
  return Driver::GetInstance().call([](Statement* stmt) { return stmt->CancelProcessing(); },
                                    SQL_HANDLE_STMT, statement, false);
}

// The result of the dispatch is dropped, so the caller gets SQL_ERROR even if the handle is not a
// live statement and the handler never ran.
SQLRETURN DriverRefuseOnStatement(SQLHSTMT statement, const char* sqlstate, const char* message) {
  Driver::GetInstance().call(
      [&](Statement* stmt) -> SQLRETURN {
        // With posting off, the handler has to end the call itself. The record is added before
        // Finish, because diagnostics become readable only when they are published at the end of a
        // call.
        stmt->AddRecord(sqlstate, message);
        stmt->Finish(SQL_ERROR);
        return SQL_ERROR;
      },
      SQL_HANDLE_STMT, statement, false);
  return SQL_ERROR;
}

// The narrow ODBC exports: an entry log line, then the API layer. No export reads its arguments.
#include <sql.h>
#include <sqlext.h>

#include "driver/api/api_layer.h"
#include "driver/api/config_dsn.h"
#include "driver/driver.h"

// The Driver is fetched first, so the first call through any export builds it and its log.
#define QUARLO_ENTER()           \
  do {                           \
    (void)Driver::GetInstance(); \
    LOG_MSG("Log enter.");       \
  } while (false)
// Serves exports that log a text of their own in place of the usual entry line. The do/while
// wrapper makes the macro a single statement, so it needs its semicolon and fits under an unbraced
// if.
#define QUARLO_ENTER_WITH(message) \
  do {                             \
    (void)Driver::GetInstance();   \
    LOG_MSG(message);              \
  } while (false)

// The library is built with hidden visibility; only these definitions are exported (and the
// version script keeps anything else out).
#pragma GCC visibility push(default)
// "odbc handle" and the statement handle exactly as the application passed it.
#define QUARLO_ENTER_HANDLE(handle)                           \
  do {                                                        \
    (void)Driver::GetInstance();                              \
    LOG_MSG("odbc handle", static_cast<const void*>(handle)); \
  } while (false)

extern "C" {

// An ODBC 2 call, mapped to the general allocation with the handle type filled in, so old and new
// applications share one path. C linkage keeps the exported name unmangled, which is how a driver
// manager finds it.
SQLRETURN SQL_API SQLAllocConnect(SQLHENV environment, SQLHDBC* connection) {
  QUARLO_ENTER();
  return DriverAllocHandle(SQL_HANDLE_DBC, environment, connection);
}

SQLRETURN SQL_API SQLAllocEnv(SQLHENV* environment) {
  QUARLO_ENTER();
  // An environment is the root of the handle tree and has no parent, hence the null input handle.
  return DriverAllocHandle(SQL_HANDLE_ENV, nullptr, environment);
}

// The input handle's kind depends on handle_type: none for an environment, an environment for a
// connection, a connection for a statement or descriptor. The pair is passed on unjudged.
SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT handle_type, SQLHANDLE input, SQLHANDLE* output) {
  QUARLO_ENTER();
  return DriverAllocHandle(handle_type, input, output);
}

// Unlike SQLDriverConnect this has no window or completion argument, because ODBC's browsing
// exchanges attributes through the two connection strings rather than a dialog.
SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC connection, SQLCHAR* in, SQLSMALLINT in_length,
                                   SQLCHAR* out, SQLSMALLINT out_capacity,
                                   SQLSMALLINT* out_length) {
  QUARLO_ENTER();
  return DriverBrowseConnect(connection, in, in_length, out, out_capacity, out_length);
}

// Takes the handle type along, since ODBC allows cancelling on a connection as well as on a
// statement; SQLCancel goes through a separate API function.
SQLRETURN SQL_API SQLCancelHandle(SQLSMALLINT handle_type, SQLHANDLE handle) {
  QUARLO_ENTER();
  return DriverCancelHandle(handle_type, handle);
}

// Each string travels with its own length, which may be SQL_NTS for null-terminated text. The
// lengths are forwarded untouched, so the API layer has to resolve them.
SQLRETURN SQL_API SQLConnect(SQLHDBC connection, SQLCHAR* server, SQLSMALLINT server_length,
                             SQLCHAR* user, SQLSMALLINT user_length, SQLCHAR* authentication,
                             SQLSMALLINT authentication_length) {
  QUARLO_ENTER();
  return DriverConnect(connection, server, server_length, user, user_length, authentication,
                       authentication_length);
}

// Source comes first and target second, both of the same handle type; swapping them would still
// compile and would copy the wrong way.
SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source, SQLHDESC target) {
  QUARLO_ENTER();
  return DriverCopyDesc(source, target);
}

// Refused; a live statement keeps its records and gets the reason after them.
SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT statement, SQLUSMALLINT, SQLSMALLINT*, SQLULEN*,
                                   SQLSMALLINT*, SQLSMALLINT*) {
  QUARLO_ENTER_WITH("Not supported by Veltro Quarlo!");
  // The output arguments are unnamed and stay unwritten, so an application has to look at the
  // return code before it reads them. IM001 is ODBC's state for a function the driver does not
  // support.
  return DriverRefuseOnStatement(statement, "IM001", "Driver does not support this function");
}

// Ends the connection but not the life of its handle, which the application releases separately
// through SQLFreeConnect or SQLFreeHandle.
SQLRETURN SQL_API SQLDisconnect(SQLHDBC connection) {
  QUARLO_ENTER();
  return DriverDisconnect(connection);
}

// completion tells whether the user may be prompted, and window would be the parent of such a
// dialog. Both go to the API layer, together with the buffer for the completed connection string.
SQLRETURN SQL_API SQLDriverConnect(SQLHDBC connection, SQLHWND window, SQLCHAR* in,
                                   SQLSMALLINT in_length, SQLCHAR* out, SQLSMALLINT out_capacity,
                                   SQLSMALLINT* out_length, SQLUSMALLINT completion) {
  QUARLO_ENTER();
  return DriverDriverConnect(connection, window, in, in_length, out, out_capacity, out_length,
                             completion);
}

// Every statement commits by itself: there is no transaction to end.
SQLRETURN SQL_API SQLEndTran(SQLSMALLINT, SQLHANDLE, SQLSMALLINT) {
  // None of the arguments is read, so commit and rollback get the same answer and no handle is
  // looked up.
  QUARLO_ENTER_WITH("Not supported by Veltro Quarlo!");
  return SQL_SUCCESS;
}

// The ODBC 2 counterpart of SQLAllocConnect; it joins SQLFreeHandle's path with the type filled
// in.
SQLRETURN SQL_API SQLFreeConnect(SQLHDBC connection) {
  QUARLO_ENTER();
  return DriverFreeHandle(SQL_HANDLE_DBC, connection);
}

// Mirrors SQLAllocEnv: the fixed handle type is what tells the shared release function which kind
// of handle it gets.
SQLRETURN SQL_API SQLFreeEnv(SQLHENV environment) {
  QUARLO_ENTER();
  return DriverFreeHandle(SQL_HANDLE_ENV, environment);
}

// SQLFreeConnect, SQLFreeEnv and the SQL_DROP option of SQLFreeStmt all end in the same API
// function, so a change in how handles are released reaches them too.
SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT handle_type, SQLHANDLE handle) {
  QUARLO_ENTER();
  return DriverFreeHandle(handle_type, handle);
}

// value is untyped: the attribute decides whether it receives an integer or a string, and
// buffer_length matters for strings.
SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER buffer_length, SQLINTEGER* string_length) {
  QUARLO_ENTER();
  return DriverGetConnectAttr(connection, attribute, value, buffer_length, string_length, false);
}

// Which of number, pointer or string is written to value depends on field. Record 0 is the
// bookmark record, and header fields ignore the record number.
SQLRETURN SQL_API SQLGetDescField(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT field,
                                  SQLPOINTER value, SQLINTEGER buffer_length,
                                  SQLINTEGER* string_length) {
  QUARLO_ENTER();
  return DriverGetDescField(descriptor, record, field, value, buffer_length, string_length, false);
}

// Gathers several fields of one record in a single call. Three neighbouring outputs share the type
// SQLSMALLINT*, so the compiler would not notice if precision, scale and nullable changed places.
SQLRETURN SQL_API SQLGetDescRec(SQLHDESC descriptor, SQLSMALLINT record, SQLCHAR* name,
                                SQLSMALLINT buffer_length, SQLSMALLINT* name_length,
                                SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length,
                                SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  QUARLO_ENTER();
  return DriverGetDescRec(descriptor, record, name, buffer_length, name_length, type, subtype,
                          length, precision, scale, nullable);
}

// Record 0 addresses the header of the diagnostics, while status records count from 1. The width
// of what is written to value follows from identifier.
SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record,
                                  SQLSMALLINT identifier, SQLPOINTER value,
                                  SQLSMALLINT buffer_length, SQLSMALLINT* string_length) {
  QUARLO_ENTER();
  return DriverGetDiagField(handle_type, handle, record, identifier, value, buffer_length,
                            string_length, false);
}

// Applications call this in a loop, with record going 1, 2, 3 and so on until SQL_NO_DATA. The
// state buffer has no length argument because ODBC fixes it at five characters and a terminator.
SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record,
                                SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                                SQLSMALLINT buffer_length, SQLSMALLINT* message_length) {
  QUARLO_ENTER();
  return DriverGetDiagRec(handle_type, handle, record, state, native, message, buffer_length,
                          message_length);
}

// Environment attributes are set and read before any connection exists, so only the environment
// handle is at hand here.
SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER buffer_length, SQLINTEGER* string_length) {
  QUARLO_ENTER();
  return DriverGetEnvAttr(environment, attribute, value, buffer_length, string_length);
}

SQLRETURN SQL_API SQLGetFunctions(SQLHDBC connection, SQLUSMALLINT function_id,
                                  SQLUSMALLINT* supported) {
  // The entry macro is left out, so this export itself neither fetches the Driver nor writes a log
  // line.
  return DriverGetFunctions(connection, function_id, supported);
}

// info_type decides whether value receives a string, a 16-bit or a 32-bit number; the caller has
// to supply a buffer of the matching kind.
SQLRETURN SQL_API SQLGetInfo(SQLHDBC connection, SQLUSMALLINT info_type, SQLPOINTER value,
                             SQLSMALLINT buffer_length, SQLSMALLINT* string_length) {
  QUARLO_ENTER();
  return DriverGetInfo(connection, info_type, value, buffer_length, string_length, false);
}

// The lengths are SQLINTEGER, unlike the SQLSMALLINT of most string arguments, so statement text
// longer than 32767 characters can be described.
SQLRETURN SQL_API SQLNativeSql(SQLHDBC connection, SQLCHAR* in, SQLINTEGER in_length, SQLCHAR* out,
                               SQLINTEGER out_capacity, SQLINTEGER* out_length) {
  QUARLO_ENTER();
  return DriverNativeSql(connection, in, in_length, out, out_capacity, out_length);
}

// For an integer attribute the number itself is carried in the pointer argument, so value must not
// be followed before the attribute is known.
SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER string_length) {
  QUARLO_ENTER();
  return DriverSetConnectAttr(connection, attribute, value, string_length, false);
}

// As with the connection attributes, value may hold a number in place of an address, depending on
// field.
SQLRETURN SQL_API SQLSetDescField(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT field,
                                  SQLPOINTER value, SQLINTEGER buffer_length) {
  QUARLO_ENTER();
  return DriverSetDescField(descriptor, record, field, value, buffer_length, false);
}

// data, string_length and indicator are deferred in ODBC: the descriptor keeps the addresses, and
// the application has to keep the memory valid while they are in use.
SQLRETURN SQL_API SQLSetDescRec(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT type,
                                SQLSMALLINT subtype, SQLLEN length, SQLSMALLINT precision,
                                SQLSMALLINT scale, SQLPOINTER data, SQLLEN* string_length,
                                SQLLEN* indicator) {
  QUARLO_ENTER();
  return DriverSetDescRec(descriptor, record, type, subtype, length, precision, scale, data,
                          string_length, indicator);
}

// The ODBC version is set through here, and an application must do so before it allocates a
// connection on an environment made by SQLAllocHandle.
SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER string_length) {
  QUARLO_ENTER();
  return DriverSetEnvAttr(environment, attribute, value, string_length);
}

// No operation is offered; the state of the cursor is checked first.
SQLRETURN SQL_API SQLSetPos(SQLHSTMT statement, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) {
  QUARLO_ENTER_HANDLE(statement);
  // Row number, operation and lock type stop here; only the statement goes on.
  return DriverSetPos(statement);
}

// The parent is a connection, and the new statement handle comes back through the pointer, as in
// the other ODBC 2 allocation calls.
SQLRETURN SQL_API SQLAllocStmt(SQLHDBC connection, SQLHSTMT* statement) {
  QUARLO_ENTER();
  return DriverAllocHandle(SQL_HANDLE_STMT, connection, statement);
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT statement) {
  // The pointer is logged as a value and not followed, so even a null or stale handle leaves its
  // entry line before the API layer judges it.
  QUARLO_ENTER_HANDLE(statement);
  return DriverCloseCursor(statement);
}

// Moves to the next rowset. The destinations are not among the arguments: they come from earlier
// SQLBindCol calls or later SQLGetData calls.
SQLRETURN SQL_API SQLFetch(SQLHSTMT statement) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverFetch(statement);
}

// offset has a meaning only for the absolute, relative and bookmark orientations; for
// SQL_FETCH_NEXT ODBC ignores it.
SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT statement, SQLSMALLINT orientation, SQLLEN offset) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverFetchScroll(statement, orientation, offset);
}

SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT statement, SQLCHAR* name, SQLSMALLINT buffer_length,
                                   SQLSMALLINT* name_length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverGetCursorName(statement, name, buffer_length, name_length);
}

// Carries no constant flag to the API layer, in contrast to SQLGetConnectAttr, so the two calls
// are not interchangeable in shape.
SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER buffer_length, SQLINTEGER* string_length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverGetStmtAttr(statement, attribute, value, buffer_length, string_length);
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT statement) {
  // Uses the plain entry line, so the log does not show which statement this call was made on.
  QUARLO_ENTER();
  return DriverMoreResults(statement);
}

// A statement without a result set is reported as a count of 0, which is how applications tell it
// from a query.
SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT statement, SQLSMALLINT* count) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverNumResultCols(statement, count);
}

// The count is an SQLLEN, 64 bits wide on 64-bit platforms, so a narrower variable passed by an
// application would be overrun.
SQLRETURN SQL_API SQLRowCount(SQLHSTMT statement, SQLLEN* count) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverRowCount(statement, count);
}

SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT statement, SQLCHAR* name, SQLSMALLINT length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverSetCursorName(statement, name, length);
}

// value can be an integer held in the pointer itself, such as a row array size, or a real address,
// such as a row status array.
SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER string_length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverSetStmtAttr(statement, attribute, value, string_length);
}

// target and indicator are deferred: they are filled by later fetches, so the application has to
// keep them alive until the column is unbound. A null target unbinds the column.
SQLRETURN SQL_API SQLBindCol(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT target_type,
                             SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverBindCol(statement, column, target_type, target, buffer_length, indicator);
}

// value_type is the C type of the application's buffer and parameter_type the SQL type of the
// parameter. They are neighbours of the same type, so their order needs care. The buffer is read
// at execution, not here.
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT statement, SQLUSMALLINT parameter, SQLSMALLINT io_type,
                                   SQLSMALLINT value_type, SQLSMALLINT parameter_type,
                                   SQLULEN column_size, SQLSMALLINT digits, SQLPOINTER value,
                                   SQLLEN buffer_length, SQLLEN* indicator) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverBindParameter(statement, parameter, io_type, value_type, parameter_type, column_size,
                             digits, value, buffer_length, indicator);
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT statement, SQLSMALLINT* count) {
  QUARLO_ENTER();
  return DriverNumParams(statement, count);
}

// character and numeric are alternative outputs: string fields go to the first and integer fields
// to the second, depending on field.
SQLRETURN SQL_API SQLColAttribute(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field,
                                  SQLPOINTER character, SQLSMALLINT buffer_length,
                                  SQLSMALLINT* string_length, SQLLEN* numeric) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverColAttribute(statement, column, field, character, buffer_length, string_length,
                            numeric, false);
}

// Returns the basic attributes of one column together; SQLColAttribute asks for one field at a
// time. size is an SQLULEN, wider than the digits beside it.
SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT statement, SQLUSMALLINT column, SQLCHAR* name,
                                 SQLSMALLINT buffer_length, SQLSMALLINT* name_length,
                                 SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                 SQLSMALLINT* nullable) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverDescribeCol(statement, column, name, buffer_length, name_length, type, size, digits,
                           nullable);
}

// The ODBC 2 form of scrolling. Row count and row status go to the pointers given in the call,
// whereas SQLFetchScroll takes those addresses from the statement's attributes.
SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT statement, SQLUSMALLINT orientation, SQLLEN offset,
                                   SQLULEN* row_count, SQLUSMALLINT* row_status) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverExtendedFetch(statement, orientation, offset, row_count, row_status);
}

// Reads one column of the current row without a binding. Long values may be fetched in parts by
// repeated calls on the same column, so a call is not independent of the one before.
SQLRETURN SQL_API SQLGetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT target_type,
                             SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverGetData(statement, column, target_type, target, buffer_length, indicator);
}

// Catalog functions. SQLPrimaryKeys is a bare pass-through: no entry line.
SQLRETURN SQL_API SQLTables(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                            SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                            SQLSMALLINT table_length, SQLCHAR* table_type,
                            SQLSMALLINT table_type_length) {
  // The arguments decide what is listed: TablesFetcher lists tables, SchemaFetcher schemas and
  // TableTypesFetcher table types, all in the same columns.
  QUARLO_ENTER_HANDLE(statement);
  return DriverTables(statement, catalog, catalog_length, schema, schema_length, table,
                      table_length, table_type, table_type_length);
}

// Each name is followed by its length, and a null name differs in ODBC from an empty one, so both
// reach the API layer unchanged.
SQLRETURN SQL_API SQLColumns(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                             SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                             SQLSMALLINT table_length, SQLCHAR* column, SQLSMALLINT column_length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverColumns(statement, catalog, catalog_length, schema, schema_length, table,
                       table_length, column, column_length);
}

SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT statement, SQLCHAR* catalog,
                                      SQLSMALLINT catalog_length, SQLCHAR* schema,
                                      SQLSMALLINT schema_length, SQLCHAR* table,
                                      SQLSMALLINT table_length, SQLCHAR* column,
                                      SQLSMALLINT column_length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverColumnPrivileges(statement, catalog, catalog_length, schema, schema_length, table,
                                table_length, column, column_length);
}

// The primary key table's three names precede the foreign key table's. All twelve name and length
// arguments repeat the same two types, so a mix-up compiles without a warning.
SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT statement, SQLCHAR* pk_catalog,
                                 SQLSMALLINT pk_catalog_length, SQLCHAR* pk_schema,
                                 SQLSMALLINT pk_schema_length, SQLCHAR* pk_table,
                                 SQLSMALLINT pk_table_length, SQLCHAR* fk_catalog,
                                 SQLSMALLINT fk_catalog_length, SQLCHAR* fk_schema,
                                 SQLSMALLINT fk_schema_length, SQLCHAR* fk_table,
                                 SQLSMALLINT fk_table_length) {
  QUARLO_ENTER();
  return DriverForeignKeys(statement, pk_catalog, pk_catalog_length, pk_schema, pk_schema_length,
                           pk_table, pk_table_length, fk_catalog, fk_catalog_length, fk_schema,
                           fk_schema_length, fk_table, fk_table_length);
}

SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                 SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                 SQLSMALLINT table_length) {
  return DriverPrimaryKeys(statement, catalog, catalog_length, schema, schema_length, table,
                           table_length);
}

// The column name narrows the list of parameters and result columns, the one search argument that
// SQLProcedures does not have.
SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT statement, SQLCHAR* catalog,
                                      SQLSMALLINT catalog_length, SQLCHAR* schema,
                                      SQLSMALLINT schema_length, SQLCHAR* procedure,
                                      SQLSMALLINT procedure_length, SQLCHAR* column,
                                      SQLSMALLINT column_length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverProcedureColumns(statement, catalog, catalog_length, schema, schema_length,
                                procedure, procedure_length, column, column_length);
}

SQLRETURN SQL_API SQLProcedures(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* procedure,
                                SQLSMALLINT procedure_length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverProcedures(statement, catalog, catalog_length, schema, schema_length, procedure,
                          procedure_length);
}

// identifier_type selects between the columns that identify a row and those updated automatically;
// scope and nullable refine that choice and are forwarded as plain codes.
SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT statement, SQLUSMALLINT identifier_type,
                                    SQLCHAR* catalog, SQLSMALLINT catalog_length, SQLCHAR* schema,
                                    SQLSMALLINT schema_length, SQLCHAR* table,
                                    SQLSMALLINT table_length, SQLUSMALLINT scope,
                                    SQLUSMALLINT nullable) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverSpecialColumns(statement, identifier_type, catalog, catalog_length, schema,
                              schema_length, table, table_length, scope, nullable);
}

// unique chooses between unique indexes and all of them, and reserved tells how exact the
// cardinality and page figures have to be.
SQLRETURN SQL_API SQLStatistics(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                SQLSMALLINT table_length, SQLUSMALLINT unique,
                                SQLUSMALLINT reserved) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverStatistics(statement, catalog, catalog_length, schema, schema_length, table,
                          table_length, unique, reserved);
}

SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT statement, SQLCHAR* catalog,
                                     SQLSMALLINT catalog_length, SQLCHAR* schema,
                                     SQLSMALLINT schema_length, SQLCHAR* table,
                                     SQLSMALLINT table_length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverTablePrivileges(statement, catalog, catalog_length, schema, schema_length, table,
                               table_length);
}

// SQL_ALL_TYPES asks for the whole list. TypeInfoFetcher answers any other code with that type's
// rows, an empty result, or HY004 if it has no entry for the code.
SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT statement, SQLSMALLINT data_type) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverGetTypeInfo(statement, data_type);
}

// The text may use SQL_NTS as its length. Preparing and running are separate calls, so SQLExecute
// needs nothing but the handle.
SQLRETURN SQL_API SQLPrepare(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverPrepare(statement, text, length);
}

// Does in one call what SQLPrepare and SQLExecute do in two, for statements that run once.
SQLRETURN SQL_API SQLExecDirect(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverExecDirect(statement, text, length);
}

// Parameter values are taken from the bound buffers at this point, so an application can change
// them between runs without preparing again.
SQLRETURN SQL_API SQLExecute(SQLHSTMT statement) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverExecute(statement);
}

// ODBC allows this call from another thread while a function is running on the same statement, so
// nothing ahead of it should wait for that function to finish.
SQLRETURN SQL_API SQLCancel(SQLHSTMT statement) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverCancel(statement);
}

// Works in turn with SQLPutData for parameters whose data is supplied at execution: this call
// names the next such parameter through value, and after the last one the statement runs.
SQLRETURN SQL_API SQLParamData(SQLHSTMT statement, SQLPOINTER* value) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverParamData(statement, value);
}

// May be called several times for one parameter to send a long value in pieces. length can be
// SQL_NULL_DATA for a null.
SQLRETURN SQL_API SQLPutData(SQLHSTMT statement, SQLPOINTER data, SQLLEN length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverPutData(statement, data, length);
}

// The option is judged before any handle is looked up.
SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT statement, SQLUSMALLINT option) {
  QUARLO_ENTER();
  switch (option) {
    case SQL_CLOSE:
      // Takes another path than SQLCloseCursor, because ODBC lets SQL_CLOSE succeed with no cursor
      // open, where SQLCloseCursor reports an error.
      return DriverCloseStatementResult(statement);
    case SQL_DROP:
      // The handle itself goes away, exactly as through SQLFreeHandle; the other options leave it
      // usable.
      return DriverFreeHandle(SQL_HANDLE_STMT, statement);
    case SQL_UNBIND:
    case SQL_RESET_PARAMS:
      // The option goes along, since one function serves both and has to tell column bindings from
      // parameter bindings.
      return DriverFreeStmt(statement, option);
    default:
      (void)Driver::GetInstance();
      LOG_MSG("Option is not supported:", option);
      // HY092 is recorded on the statement through the same helper that SQLDescribeParam uses for
      // its refusal.
      return DriverRefuseOnStatement(statement, "HY092", "Invalid attribute/option identifier");
  }
}

// Called by the ODBC installer rather than by an application's connection, so it has no handle and
// answers with a BOOL instead of an SQLRETURN. The attributes form a list of null-terminated pairs
// closed by an extra null, hence no length argument.
BOOL ConfigDSN(HWND window, WORD request, LPCSTR driver, LPCSTR attributes) {
  QUARLO_ENTER();
  return DriverConfigDsn(window, request, driver, attributes, false);
}

}  // extern "C"
#pragma GCC visibility pop

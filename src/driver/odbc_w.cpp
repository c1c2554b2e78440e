// The wide ODBC exports: an entry log line, then the API layer's wide overload or its function
// with the wide flag set. Text stays 16-bit until the API layer converts it.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "driver/api/api_layer.h"
#include "driver/api/config_dsn.h"
#include "driver/driver.h"

// Driver::GetInstance() runs for its effect alone, its result cast away, and runs before the log
// line, so keep that order. The do and while (false) make the two statements one, so the macro
// followed by a semicolon also works as the body of an if without braces.
#define QUARLO_ENTER()           \
  do {                           \
    (void)Driver::GetInstance(); \
    LOG_MSG("Log enter.");       \
  } while (false)

// The library is built with hidden visibility; only these definitions are exported (and the
// version script keeps anything else out).
#pragma GCC visibility push(default)
#define QUARLO_ENTER_HANDLE(handle)                           \
  do {                                                        \
    (void)Driver::GetInstance();                              \
    LOG_MSG("odbc handle", static_cast<const void*>(handle)); \
  } while (false)

extern "C" {

// No wide flag is passed: the SQLWCHAR pointers alone pick the wide overload of
// DriverBrowseConnect. Casting them to another pointer type here would change which overload is
// called. The lengths go on untouched, so a special value such as SQL_NTS reaches the API layer as
// the application gave it.
SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC connection, SQLWCHAR* in, SQLSMALLINT in_length,
                                    SQLWCHAR* out, SQLSMALLINT out_capacity,
                                    SQLSMALLINT* out_length) {
  QUARLO_ENTER();
  return DriverBrowseConnect(connection, in, in_length, out, out_capacity, out_length);
}

// Three pairs of text and length with identical types, so the compiler would not notice two
// swapped pairs. Keep the order server, user, authentication.
SQLRETURN SQL_API SQLConnectW(SQLHDBC connection, SQLWCHAR* server, SQLSMALLINT server_length,
                              SQLWCHAR* user, SQLSMALLINT user_length, SQLWCHAR* authentication,
                              SQLSMALLINT authentication_length) {
  QUARLO_ENTER();
  return DriverConnect(connection, server, server_length, user, user_length, authentication,
                       authentication_length);
}

// The target is DriverDriverConnect, with the word twice, because DriverConnect is the function
// behind SQLConnectW. The window and the completion mode are handed on, and no dialog decision is
// taken here.
SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC connection, SQLHWND window, SQLWCHAR* in,
                                    SQLSMALLINT in_length, SQLWCHAR* out, SQLSMALLINT out_capacity,
                                    SQLSMALLINT* out_length, SQLUSMALLINT completion) {
  QUARLO_ENTER();
  return DriverDriverConnect(connection, window, in, in_length, out, out_capacity, out_length,
                             completion);
}

// The value is an untyped SQLPOINTER, so overloading cannot tell a wide caller from a narrow one.
// The trailing true is what carries that fact, and without it text attributes would be treated as
// a narrow caller's.
SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                                     SQLINTEGER buffer_length, SQLINTEGER* string_length) {
  QUARLO_ENTER();
  return DriverGetConnectAttr(connection, attribute, value, buffer_length, string_length, true);
}

// The field decides whether the value buffer receives text or a number, and this layer does not
// look at it. The flag is therefore passed for each field, numeric ones included.
SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT field,
                                   SQLPOINTER value, SQLINTEGER buffer_length,
                                   SQLINTEGER* string_length) {
  QUARLO_ENTER();
  return DriverGetDescField(descriptor, record, field, value, buffer_length, string_length, true);
}

// The typed name buffer selects the wide overload, so no flag is needed although SQLGetDescFieldW
// passes one. The other outputs are numbers, the same for narrow and wide callers.
SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC descriptor, SQLSMALLINT record, SQLWCHAR* name,
                                 SQLSMALLINT buffer_length, SQLSMALLINT* name_length,
                                 SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length,
                                 SQLSMALLINT* precision, SQLSMALLINT* scale,
                                 SQLSMALLINT* nullable) {
  QUARLO_ENTER();
  return DriverGetDescRec(descriptor, record, name, buffer_length, name_length, type, subtype,
                          length, precision, scale, nullable);
}

// The handle can be of several kinds and has a meaning only together with handle_type, so the two
// must travel together. The value is untyped, hence the flag.
SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record,
                                   SQLSMALLINT identifier, SQLPOINTER value,
                                   SQLSMALLINT buffer_length, SQLSMALLINT* string_length) {
  QUARLO_ENTER();
  return DriverGetDiagField(handle_type, handle, record, identifier, value, buffer_length,
                            string_length, true);
}

// Two wide outputs here, but only the message has a capacity. ODBC fixes the state at five
// characters and a terminator, so the caller's state buffer must hold 6 SQLWCHAR, which is 12
// bytes at 16 bits each.
SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record,
                                 SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* message,
                                 SQLSMALLINT buffer_length, SQLSMALLINT* message_length) {
  QUARLO_ENTER();
  return DriverGetDiagRec(handle_type, handle, record, state, native, message, buffer_length,
                          message_length);
}

// An information type may yield a string or a number through the same untyped pointer, so the flag
// tells the API layer how to write the strings. Lengths are SQLSMALLINT here, not SQLINTEGER as in
// SQLGetConnectAttrW.
SQLRETURN SQL_API SQLGetInfoW(SQLHDBC connection, SQLUSMALLINT info_type, SQLPOINTER value,
                              SQLSMALLINT buffer_length, SQLSMALLINT* string_length) {
  QUARLO_ENTER();
  return DriverGetInfo(connection, info_type, value, buffer_length, string_length, true);
}

// Input and output are both typed as wide text, so the overload is enough. The statement text is
// not translated at this level.
SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC connection, SQLWCHAR* in, SQLINTEGER in_length,
                                SQLWCHAR* out, SQLINTEGER out_capacity, SQLINTEGER* out_length) {
  QUARLO_ENTER();
  return DriverNativeSql(connection, in, in_length, out, out_capacity, out_length);
}

// For an integer attribute ODBC carries the number in the pointer argument itself, so the value
// must be passed on and never dereferenced here. The flag matters when it points to text.
SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                                     SQLINTEGER string_length) {
  QUARLO_ENTER();
  return DriverSetConnectAttr(connection, attribute, value, string_length, true);
}

// As with connection attributes, the value may be a number held in the pointer, an address to keep
// or text, depending on the field. Only the API layer tells them apart.
SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT field,
                                   SQLPOINTER value, SQLINTEGER buffer_length) {
  QUARLO_ENTER();
  return DriverSetDescField(descriptor, record, field, value, buffer_length, true);
}

// From here on most exports log the statement's address, which lets the log lines of one statement
// be followed among those of others.
SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT statement, SQLWCHAR* name, SQLSMALLINT buffer_length,
                                    SQLSMALLINT* name_length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverGetCursorName(statement, name, buffer_length, name_length);
}

// No wide flag goes along, unlike SQLGetConnectAttrW: the statement attributes ODBC itself defines
// are numbers and pointers, not text, so the call is the same for either width.
SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                  SQLINTEGER buffer_length, SQLINTEGER* string_length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverGetStmtAttr(statement, attribute, value, buffer_length, string_length);
}

SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT statement, SQLWCHAR* name, SQLSMALLINT length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverSetCursorName(statement, name, length);
}

// An integer attribute arrives inside the pointer argument, so the value is only handed on. As in
// SQLGetStmtAttrW, no flag is passed.
SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                  SQLINTEGER string_length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverSetStmtAttr(statement, attribute, value, string_length);
}

// A text field is returned through the untyped character buffer and a numeric one through numeric.
// The flag concerns the first of these only.
SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field,
                                   SQLPOINTER character, SQLSMALLINT buffer_length,
                                   SQLSMALLINT* string_length, SQLLEN* numeric) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverColAttribute(statement, column, field, character, buffer_length, string_length,
                            numeric, true);
}

// The column name is the only text among the outputs, and its type selects the wide overload.
SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT statement, SQLUSMALLINT column, SQLWCHAR* name,
                                  SQLSMALLINT buffer_length, SQLSMALLINT* name_length,
                                  SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                  SQLSMALLINT* nullable) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverDescribeCol(statement, column, name, buffer_length, name_length, type, size, digits,
                           nullable);
}

// Catalog functions. SQLProceduresW, SQLSpecialColumnsW and SQLTablePrivilegesW are bare
// pass-throughs: no entry line.
SQLRETURN SQL_API SQLTablesW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                             SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                             SQLSMALLINT table_length, SQLWCHAR* table_type,
                             SQLSMALLINT table_type_length) {
  QUARLO_ENTER_HANDLE(statement);
  // The table type may be a list of several types in one string. It is passed whole, since nothing
  // is split here.
  return DriverTables(statement, catalog, catalog_length, schema, schema_length, table,
                      table_length, table_type, table_type_length);
}

SQLRETURN SQL_API SQLColumnsW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                              SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                              SQLSMALLINT table_length, SQLWCHAR* column,
                              SQLSMALLINT column_length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverColumns(statement, catalog, catalog_length, schema, schema_length, table,
                       table_length, column, column_length);
}

// The parameter types match those of SQLColumnsW exactly, so a call to the wrong API function
// would still compile.
SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT statement, SQLWCHAR* catalog,
                                       SQLSMALLINT catalog_length, SQLWCHAR* schema,
                                       SQLSMALLINT schema_length, SQLWCHAR* table,
                                       SQLSMALLINT table_length, SQLWCHAR* column,
                                       SQLSMALLINT column_length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverColumnPrivileges(statement, catalog, catalog_length, schema, schema_length, table,
                                table_length, column, column_length);
}

// The primary key table's three names come first, then the foreign key table's. Both groups have
// the same types, so exchanging them would compile and reverse the question being asked.
SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT statement, SQLWCHAR* pk_catalog,
                                  SQLSMALLINT pk_catalog_length, SQLWCHAR* pk_schema,
                                  SQLSMALLINT pk_schema_length, SQLWCHAR* pk_table,
                                  SQLSMALLINT pk_table_length, SQLWCHAR* fk_catalog,
                                  SQLSMALLINT fk_catalog_length, SQLWCHAR* fk_schema,
                                  SQLSMALLINT fk_schema_length, SQLWCHAR* fk_table,
                                  SQLSMALLINT fk_table_length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverForeignKeys(statement, pk_catalog, pk_catalog_length, pk_schema, pk_schema_length,
                           pk_table, pk_table_length, fk_catalog, fk_catalog_length, fk_schema,
                           fk_schema_length, fk_table, fk_table_length);
}

SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                                  SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                                  SQLSMALLINT table_length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverPrimaryKeys(statement, catalog, catalog_length, schema, schema_length, table,
                           table_length);
}

SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT statement, SQLWCHAR* catalog,
                                       SQLSMALLINT catalog_length, SQLWCHAR* schema,
                                       SQLSMALLINT schema_length, SQLWCHAR* procedure,
                                       SQLSMALLINT procedure_length, SQLWCHAR* column,
                                       SQLSMALLINT column_length) {
  // The entry line here carries no handle, unlike those of the other catalog functions that log,
  // so a search of the log by statement address does not find this call.
  QUARLO_ENTER();
  return DriverProcedureColumns(statement, catalog, catalog_length, schema, schema_length,
                                procedure, procedure_length, column, column_length);
}

SQLRETURN SQL_API SQLProceduresW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                                 SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* procedure,
                                 SQLSMALLINT procedure_length) {
  // With no entry macro, Driver::GetInstance() is not called here either, so DriverProcedures
  // cannot count on this export having done it.
  return DriverProcedures(statement, catalog, catalog_length, schema, schema_length, procedure,
                          procedure_length);
}

// Three arguments are plain numbers around the wide names: identifier_type before them, scope and
// nullable after. All three share one type, so their order needs care.
SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT statement, SQLUSMALLINT identifier_type,
                                     SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                                     SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                                     SQLSMALLINT table_length, SQLUSMALLINT scope,
                                     SQLUSMALLINT nullable) {
  return DriverSpecialColumns(statement, identifier_type, catalog, catalog_length, schema,
                              schema_length, table, table_length, scope, nullable);
}

// Both trailing options are forwarded, including the one named reserved, so any check of their
// values belongs to the API layer.
SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                                 SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                                 SQLSMALLINT table_length, SQLUSMALLINT unique,
                                 SQLUSMALLINT reserved) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverStatistics(statement, catalog, catalog_length, schema, schema_length, table,
                          table_length, unique, reserved);
}

SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT statement, SQLWCHAR* catalog,
                                      SQLSMALLINT catalog_length, SQLWCHAR* schema,
                                      SQLSMALLINT schema_length, SQLWCHAR* table,
                                      SQLSMALLINT table_length) {
  return DriverTablePrivileges(statement, catalog, catalog_length, schema, schema_length, table,
                               table_length);
}

// The same function as the narrow export: the data type is a number.
SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT statement, SQLSMALLINT data_type) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverGetTypeInfo(statement, data_type);
}

// The entry line names the statement but not its SQL text. Escape clauses and parameter markers
// are not examined here.
SQLRETURN SQL_API SQLPrepareW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverPrepare(statement, text, length);
}

// Same parameters as SQLPrepareW, so only the name of the function called separates running a text
// from merely preparing it.
SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
  QUARLO_ENTER_HANDLE(statement);
  return DriverExecDirect(statement, text, length);
}

// A setup entry point rather than a handle function: it returns a BOOL, not a SQLRETURN, and has
// no handle to log. The attributes come without a length, as ODBC ends that list with an extra
// null character, so code that treats it as one ordinary string would see only the first entry.
BOOL ConfigDSNW(HWND window, WORD request, LPCWSTR driver, LPCWSTR attributes) {
  QUARLO_ENTER();
  return DriverConfigDsn(window, request, driver, attributes, true);
}

}  // extern "C"
#pragma GCC visibility pop

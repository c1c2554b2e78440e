/*
 * Declares the functions that stand between the ODBC exports and the handle objects, grouped by
 * the handle they work on. Handles form a tree: an environment allocates connections, and a
 * connection allocates statements and explicit descriptors, so calls follow that order. Each
 * function answers with an SQLRETURN; details of a failure stay on the handle as diagnostic
 * records until DriverGetDiagRec or DriverGetDiagField reads them. Text parameters with a
 * character type get a narrow and a wide overload, while untyped SQLPOINTER buffers cannot be
 * overloaded that way and rely on the flag.
 */
#pragma once
// The API layer: one function per ODBC call, which checks what can be checked before a handle is
// looked up, runs one handler on the handle object through Driver::call and writes the results
// back into the application's buffers. Wide forms are overloads or take a trailing wide flag.

#include <sql.h>
#include <sqlext.h>

// Allocation and freeing.
SQLRETURN DriverAllocHandle(SQLSMALLINT handle_type, SQLHANDLE input, SQLHANDLE* output);
// Does not test output for null. DriverAllocHandle does so before coming here, and a direct caller
// has to do the same.
SQLRETURN DriverAllocEnv(SQLHANDLE* output);
SQLRETURN DriverAllocCon(SQLHANDLE environment, SQLHANDLE* output);
// The descriptor belongs to the connection and not to a statement; ODBC lets several statements of
// that connection share it.
SQLRETURN DriverAllocDesc(SQLHANDLE connection, SQLHANDLE* output);
// Refuses a null handle or an unknown type with SQL_ERROR before any lookup. After a success the
// handle value must not be used again.
SQLRETURN DriverFreeHandle(SQLSMALLINT handle_type, SQLHANDLE handle);
SQLRETURN DriverCancelHandle(SQLSMALLINT handle_type, SQLHANDLE handle);

// Environment.
SQLRETURN DriverGetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value,
                           SQLINTEGER buffer_length, SQLINTEGER* string_length);
// No wide flag, because the environment attributes that ODBC defines are integers and not text.
SQLRETURN DriverSetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value,
                           SQLINTEGER string_length);

// Connection.
SQLRETURN DriverConnect(SQLHDBC connection, SQLCHAR* server, SQLSMALLINT server_length,
                        SQLCHAR* user, SQLSMALLINT user_length, SQLCHAR* authentication,
                        SQLSMALLINT authentication_length);
// The lengths count characters, not bytes, in the wide form too; SQL_NTS stands for text that ends
// in a NUL.
SQLRETURN DriverConnect(SQLHDBC connection, SQLWCHAR* server, SQLSMALLINT server_length,
                        SQLWCHAR* user, SQLSMALLINT user_length, SQLWCHAR* authentication,
                        SQLSMALLINT authentication_length);
// By the ODBC contract, out receives the completed connection string and out_length its full
// length, so a length not below out_capacity tells the caller that the string was cut. The
// completion argument says whether the user may be prompted, with window as the parent of the
// dialog.
SQLRETURN DriverDriverConnect(SQLHDBC connection, SQLHWND window, SQLCHAR* in,
                              SQLSMALLINT in_length, SQLCHAR* out, SQLSMALLINT out_capacity,
                              SQLSMALLINT* out_length, SQLUSMALLINT completion);
SQLRETURN DriverDriverConnect(SQLHDBC connection, SQLHWND window, SQLWCHAR* in,
                              SQLSMALLINT in_length, SQLWCHAR* out, SQLSMALLINT out_capacity,
                              SQLSMALLINT* out_length, SQLUSMALLINT completion);
// In ODBC, browsing is a conversation: SQL_NEED_DATA means that out lists the attributes still
// wanted, and the application calls again with them until it is connected or gets an error.
SQLRETURN DriverBrowseConnect(SQLHDBC connection, SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out,
                              SQLSMALLINT out_capacity, SQLSMALLINT* out_length);
SQLRETURN DriverBrowseConnect(SQLHDBC connection, SQLWCHAR* in, SQLSMALLINT in_length,
                              SQLWCHAR* out, SQLSMALLINT out_capacity, SQLSMALLINT* out_length);
// Ends the connection but not its handle, which can connect again and still has to be freed with
// DriverFreeHandle.
SQLRETURN DriverDisconnect(SQLHDBC connection);
// ODBC counts buffer_length in bytes here even for wide text, because value is untyped. With
// two-byte SQLWCHAR, ten characters and their NUL need 22.
SQLRETURN DriverGetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                               SQLINTEGER buffer_length, SQLINTEGER* string_length, bool wide);
// For an integer attribute the number itself travels in the value pointer, so value must not be
// dereferenced until the attribute is known to be a string or a buffer.
SQLRETURN DriverSetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                               SQLINTEGER string_length, bool wide);
// The type behind value depends on info_type: text or an integer of 16 bits or more. The lengths
// are SQLSMALLINT here, unlike the SQLINTEGER of the attribute calls, so the two kinds of pointer
// cannot be swapped.
SQLRETURN DriverGetInfo(SQLHDBC connection, SQLUSMALLINT info_type, SQLPOINTER value,
                        SQLSMALLINT buffer_length, SQLSMALLINT* string_length, bool wide);
// Translates the text without executing it, which is why it takes a connection and no statement.
SQLRETURN DriverNativeSql(SQLHDBC connection, SQLCHAR* in, SQLINTEGER in_length, SQLCHAR* out,
                          SQLINTEGER out_capacity, SQLINTEGER* out_length);
SQLRETURN DriverNativeSql(SQLHDBC connection, SQLWCHAR* in, SQLINTEGER in_length, SQLWCHAR* out,
                          SQLINTEGER out_capacity, SQLINTEGER* out_length);
// The room needed at supported depends on function_id: 100 elements for SQL_API_ALL_FUNCTIONS,
// SQL_API_ODBC3_ALL_FUNCTIONS_SIZE elements for the bitmap, and one for a single function. A null
// pointer is accepted.
SQLRETURN DriverGetFunctions(SQLHDBC connection, SQLUSMALLINT function_id, SQLUSMALLINT* supported);

// Diagnostics, on any kind of handle; they neither clear nor add records.
SQLRETURN DriverGetDiagField(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record,
                             SQLSMALLINT identifier, SQLPOINTER value, SQLSMALLINT buffer_length,
                             SQLSMALLINT* string_length, bool wide);
// Records count from 1, and a number past the last one gives SQL_NO_DATA, so a caller can loop
// until it sees that. A state buffer needs room for six characters; state may be null.
SQLRETURN DriverGetDiagRec(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record,
                           SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                           SQLSMALLINT buffer_length, SQLSMALLINT* message_length);
SQLRETURN DriverGetDiagRec(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record,
                           SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* message,
                           SQLSMALLINT buffer_length, SQLSMALLINT* message_length);

// Descriptors.
SQLRETURN DriverGetDescField(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT field,
                             SQLPOINTER value, SQLINTEGER buffer_length, SQLINTEGER* string_length,
                             bool wide);
// As with attributes, value may carry an integer, a pointer to keep or text, depending on the
// field; buffer_length has a meaning only for some of these.
SQLRETURN DriverSetDescField(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT field,
                             SQLPOINTER value, SQLINTEGER buffer_length, bool wide);
// Returns several fields of one record in a single call. Under ODBC, record 0 is the bookmark and
// columns or parameters start at 1.
SQLRETURN DriverGetDescRec(SQLHDESC descriptor, SQLSMALLINT record, SQLCHAR* name,
                           SQLSMALLINT buffer_length, SQLSMALLINT* name_length, SQLSMALLINT* type,
                           SQLSMALLINT* subtype, SQLLEN* length, SQLSMALLINT* precision,
                           SQLSMALLINT* scale, SQLSMALLINT* nullable);
SQLRETURN DriverGetDescRec(SQLHDESC descriptor, SQLSMALLINT record, SQLWCHAR* name,
                           SQLSMALLINT buffer_length, SQLSMALLINT* name_length, SQLSMALLINT* type,
                           SQLSMALLINT* subtype, SQLLEN* length, SQLSMALLINT* precision,
                           SQLSMALLINT* scale, SQLSMALLINT* nullable);
// Has one form only, as none of its parameters is text. ODBC treats data, string_length and
// indicator as deferred: their addresses are kept and used by later fetches or executions, so the
// memory must stay valid until then.
SQLRETURN DriverSetDescRec(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT type,
                           SQLSMALLINT subtype, SQLLEN length, SQLSMALLINT precision,
                           SQLSMALLINT scale, SQLPOINTER data, SQLLEN* string_length,
                           SQLLEN* indicator);
// The fields go from source to target, and both handles must already be allocated; no descriptor
// is created.
SQLRETURN DriverCopyDesc(SQLHDESC source, SQLHDESC target);

// Statements.
SQLRETURN DriverAllocStmt(SQLHANDLE connection, SQLHANDLE* output);
// SQLCloseCursor: 24000 without an open cursor.
SQLRETURN DriverCloseCursor(SQLHSTMT statement);
// SQLFreeStmt(SQL_CLOSE): closes whatever result there is, none included.
SQLRETURN DriverCloseStatementResult(SQLHSTMT statement);
// SQLSetPos: its cursor's state checks, then HYC00.
SQLRETURN DriverSetPos(SQLHSTMT statement);
// No wide flag: the statement attributes that ODBC defines are integers, pointers or handles, not
// text.
SQLRETURN DriverGetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                            SQLINTEGER buffer_length, SQLINTEGER* string_length);
// Some attributes, such as SQL_ATTR_ROW_STATUS_PTR, hand over an address that later fetches write
// to, so that memory has to outlive this call.
SQLRETURN DriverSetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                            SQLINTEGER string_length);
SQLRETURN DriverGetCursorName(SQLHSTMT statement, SQLCHAR* name, SQLSMALLINT buffer_length,
                              SQLSMALLINT* name_length);
SQLRETURN DriverGetCursorName(SQLHSTMT statement, SQLWCHAR* name, SQLSMALLINT buffer_length,
                              SQLSMALLINT* name_length);
// SQL_NTS is allowed as the length, as for other input text in ODBC.
SQLRETURN DriverSetCursorName(SQLHSTMT statement, SQLCHAR* name, SQLSMALLINT length);
SQLRETURN DriverSetCursorName(SQLHSTMT statement, SQLWCHAR* name, SQLSMALLINT length);
// Moves to the next rowset and fills the bound columns; SQL_NO_DATA marks the end and is not an
// error.
SQLRETURN DriverFetch(SQLHSTMT statement);
// The offset counts only for orientations that need one, such as SQL_FETCH_ABSOLUTE and
// SQL_FETCH_RELATIVE.
SQLRETURN DriverFetchScroll(SQLHSTMT statement, SQLSMALLINT orientation, SQLLEN offset);
SQLRETURN DriverRowCount(SQLHSTMT statement, SQLLEN* count);
// A count of zero is ODBC's sign that the statement produced no result set, for instance after an
// update.
SQLRETURN DriverNumResultCols(SQLHSTMT statement, SQLSMALLINT* count);
// Under ODBC the current result is discarded on the way to the next, so its rows must be read
// first. SQL_NO_DATA means there are no more.
SQLRETURN DriverMoreResults(SQLHSTMT statement);
// Both target and indicator are deferred: a later fetch writes to them, so they must still be
// valid then. A null target unbinds the column.
SQLRETURN DriverBindCol(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT target_type,
                        SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator);
// The value is read at execution, not here, so the application may change it between executions
// without binding again. An indicator set to data at execution makes the value come through
// DriverPutData.
SQLRETURN DriverBindParameter(SQLHSTMT statement, SQLUSMALLINT parameter, SQLSMALLINT io_type,
                              SQLSMALLINT value_type, SQLSMALLINT parameter_type,
                              SQLULEN column_size, SQLSMALLINT digits, SQLPOINTER value,
                              SQLLEN buffer_length, SQLLEN* indicator);
SQLRETURN DriverNumParams(SQLHSTMT statement, SQLSMALLINT* count);
// Long data can be read in pieces by repeated calls for the same column. ODBC reports NULL through
// indicator, so a null indicator pointer is an error when the value is NULL.
SQLRETURN DriverGetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT target_type,
                        SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator);
// The ODBC 2 form of scrolling: the row count and status array are arguments of each call, where
// DriverFetchScroll relies on statement attributes.
SQLRETURN DriverExtendedFetch(SQLHSTMT statement, SQLUSMALLINT orientation, SQLLEN offset,
                              SQLULEN* row_count, SQLUSMALLINT* row_status);
// The name may be cut to fit while the other outputs are still complete; name_length then gives
// the full length.
SQLRETURN DriverDescribeCol(SQLHSTMT statement, SQLUSMALLINT column, SQLCHAR* name,
                            SQLSMALLINT buffer_length, SQLSMALLINT* name_length, SQLSMALLINT* type,
                            SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable);
SQLRETURN DriverDescribeCol(SQLHSTMT statement, SQLUSMALLINT column, SQLWCHAR* name,
                            SQLSMALLINT buffer_length, SQLSMALLINT* name_length, SQLSMALLINT* type,
                            SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable);
// The field decides which output is used: text fields go to character with string_length, and
// number fields go to numeric.
SQLRETURN DriverColAttribute(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field,
                             SQLPOINTER character, SQLSMALLINT buffer_length,
                             SQLSMALLINT* string_length, SQLLEN* numeric, bool wide);

// Catalog functions: names are checked against SQL_ATTR_METADATA_ID, a NULL one becomes "%".
SQLRETURN DriverTables(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                       SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                       SQLSMALLINT table_length, SQLCHAR* table_type,
                       SQLSMALLINT table_type_length);
SQLRETURN DriverTables(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                       SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                       SQLSMALLINT table_length, SQLWCHAR* table_type,
                       SQLSMALLINT table_type_length);
// The answer is a result set on the statement, read with DriverFetch like that of a query, so an
// open cursor has to be closed first.
SQLRETURN DriverColumns(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                        SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                        SQLSMALLINT table_length, SQLCHAR* column, SQLSMALLINT column_length);
SQLRETURN DriverColumns(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                        SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                        SQLSMALLINT table_length, SQLWCHAR* column, SQLSMALLINT column_length);
// In ODBC, column is a search pattern here but table is not, unlike in DriverColumns, where both
// are patterns.
SQLRETURN DriverColumnPrivileges(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                 SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                 SQLSMALLINT table_length, SQLCHAR* column,
                                 SQLSMALLINT column_length);
SQLRETURN DriverColumnPrivileges(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                                 SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                                 SQLSMALLINT table_length, SQLWCHAR* column,
                                 SQLSMALLINT column_length);
SQLRETURN DriverTablePrivileges(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                SQLSMALLINT table_length);
SQLRETURN DriverTablePrivileges(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                                SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                                SQLSMALLINT table_length);
SQLRETURN DriverPrimaryKeys(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                            SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                            SQLSMALLINT table_length);
SQLRETURN DriverPrimaryKeys(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                            SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                            SQLSMALLINT table_length);
// The tables given decide the question: the pk table alone asks which keys refer to it, the fk
// table alone asks which keys it holds, and both together ask for the keys between them.
SQLRETURN DriverForeignKeys(SQLHSTMT statement, SQLCHAR* pk_catalog, SQLSMALLINT pk_catalog_length,
                            SQLCHAR* pk_schema, SQLSMALLINT pk_schema_length, SQLCHAR* pk_table,
                            SQLSMALLINT pk_table_length, SQLCHAR* fk_catalog,
                            SQLSMALLINT fk_catalog_length, SQLCHAR* fk_schema,
                            SQLSMALLINT fk_schema_length, SQLCHAR* fk_table,
                            SQLSMALLINT fk_table_length);
SQLRETURN DriverForeignKeys(SQLHSTMT statement, SQLWCHAR* pk_catalog, SQLSMALLINT pk_catalog_length,
                            SQLWCHAR* pk_schema, SQLSMALLINT pk_schema_length, SQLWCHAR* pk_table,
                            SQLSMALLINT pk_table_length, SQLWCHAR* fk_catalog,
                            SQLSMALLINT fk_catalog_length, SQLWCHAR* fk_schema,
                            SQLSMALLINT fk_schema_length, SQLWCHAR* fk_table,
                            SQLSMALLINT fk_table_length);
SQLRETURN DriverProcedures(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                           SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* procedure,
                           SQLSMALLINT procedure_length);
SQLRETURN DriverProcedures(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                           SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* procedure,
                           SQLSMALLINT procedure_length);
SQLRETURN DriverProcedureColumns(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                 SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* procedure,
                                 SQLSMALLINT procedure_length, SQLCHAR* column,
                                 SQLSMALLINT column_length);
SQLRETURN DriverProcedureColumns(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                                 SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* procedure,
                                 SQLSMALLINT procedure_length, SQLWCHAR* column,
                                 SQLSMALLINT column_length);
// One call answers two questions, chosen by identifier_type: the columns that best identify a row,
// or those that change when a row is updated. Scope says how long the row identifier must stay
// valid.
SQLRETURN DriverSpecialColumns(SQLHSTMT statement, SQLUSMALLINT identifier_type, SQLCHAR* catalog,
                               SQLSMALLINT catalog_length, SQLCHAR* schema,
                               SQLSMALLINT schema_length, SQLCHAR* table, SQLSMALLINT table_length,
                               SQLUSMALLINT scope, SQLUSMALLINT nullable);
SQLRETURN DriverSpecialColumns(SQLHSTMT statement, SQLUSMALLINT identifier_type, SQLWCHAR* catalog,
                               SQLSMALLINT catalog_length, SQLWCHAR* schema,
                               SQLSMALLINT schema_length, SQLWCHAR* table, SQLSMALLINT table_length,
                               SQLUSMALLINT scope, SQLUSMALLINT nullable);
// SQL_INDEX_UNIQUE in unique limits the answer to unique indexes. The reserved argument says
// whether the statistics must be current or may be those at hand.
SQLRETURN DriverStatistics(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                           SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                           SQLSMALLINT table_length, SQLUSMALLINT unique, SQLUSMALLINT reserved);
SQLRETURN DriverStatistics(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                           SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                           SQLSMALLINT table_length, SQLUSMALLINT unique, SQLUSMALLINT reserved);
// SQL_ALL_TYPES asks for every type; any other value narrows the result set to that one.
SQLRETURN DriverGetTypeInfo(SQLHSTMT statement, SQLSMALLINT data_type);
// Preparation, execution and data at execution.
SQLRETURN DriverPrepare(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length);
// The length counts wide characters, not bytes, or is SQL_NTS.
SQLRETURN DriverPrepare(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length);
SQLRETURN DriverExecDirect(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length);
SQLRETURN DriverExecDirect(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length);
// Needs a statement that was prepared first, and can be repeated with new parameter values without
// preparing again.
SQLRETURN DriverExecute(SQLHSTMT statement);
// The value returned is the one the application bound for the parameter, which lets it recognize
// the data to send.
SQLRETURN DriverParamData(SQLHSTMT statement, SQLPOINTER* value);
// May be called several times for one parameter to send it in pieces; length is in bytes for wide
// data too.
SQLRETURN DriverPutData(SQLHSTMT statement, SQLPOINTER data, SQLLEN length);
// SQL_UNBIND and SQL_RESET_PARAMS; the export routes SQL_CLOSE and SQL_DROP elsewhere.
SQLRETURN DriverFreeStmt(SQLHSTMT statement, SQLUSMALLINT option);
// The statement branch of DriverCancelHandle.
SQLRETURN DriverCancel(SQLHSTMT statement);
// The answer of a call the driver refuses by itself: SQL_ERROR, and on a live statement this record
// after the ones already there (they are not cleared). Any other handle is left alone.
SQLRETURN DriverRefuseOnStatement(SQLHSTMT statement, const char* sqlstate, const char* message);

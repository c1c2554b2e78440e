/*
 * Gives a test one table of ODBC function pointers, so the same case body can run through the
 * linked driver manager or directly against the driver library. A test picks an ApiKind, gets a
 * filled table from OdbcApiTable::For and makes its calls through the table's fields. Handles
 * belong to the route that allocated them: the driver manager hands out its own handles, not the
 * driver's, so a handle from one table must not be passed to the other. Tables of the exports kind
 * share one library object, created on first request and never destroyed.
 */
#pragma once
// The ODBC functions a test calls, taken either from the driver manager (linked) or straight from
// the driver library's exports, so one case runs both ways.
#include <sql.h>
#include <sqlext.h>

#include "support/driver_library.h"

namespace quarlo::testing {

// Both uses below test for kDriverManager alone, so a further enumerator would be treated as
// kExports until ApiKindName and For are extended.
enum class ApiKind { kDriverManager, kExports };

// The result is a string literal, so it needs no freeing and stays valid for the whole run. Both
// names are letters only, which GoogleTest requires of a parameterized test's name suffix.
inline const char* ApiKindName(ApiKind kind) {
  return kind == ApiKind::kDriverManager ? "DriverManager" : "Exports";
}

// Holds plain pointers and owns nothing, so copies are cheap and equivalent. A new function needs
// three edits: the field here and an assignment in each branch of For. If one branch is forgotten,
// the field stays null for that kind only, and the case crashes there while passing on the other
// route.
struct OdbcApiTable {
  // decltype takes the parameter types and calling convention from the ODBC headers without
  // calling anything, so each field follows its header declaration and calls through it are
  // type-checked like direct ones.
  decltype(&::SQLAllocHandle) AllocHandle = nullptr;
  decltype(&::SQLFreeHandle) FreeHandle = nullptr;
  decltype(&::SQLSetEnvAttr) SetEnvAttr = nullptr;
  decltype(&::SQLDriverConnect) DriverConnect = nullptr;
  // The wide variants have fields of their own because they take SQLWCHAR text, with lengths
  // counted in characters rather than bytes.
  decltype(&::SQLDriverConnectW) DriverConnectW = nullptr;
  decltype(&::SQLNativeSql) NativeSql = nullptr;
  decltype(&::SQLNativeSqlW) NativeSqlW = nullptr;
  decltype(&::SQLDisconnect) Disconnect = nullptr;
  decltype(&::SQLPrepare) Prepare = nullptr;
  decltype(&::SQLExecute) Execute = nullptr;
  decltype(&::SQLExecDirect) ExecDirect = nullptr;
  decltype(&::SQLFetch) Fetch = nullptr;
  decltype(&::SQLGetData) GetData = nullptr;
  decltype(&::SQLBindCol) BindCol = nullptr;
  decltype(&::SQLBindParameter) BindParameter = nullptr;
  // Used together with PutData after Execute or ExecDirect returns SQL_NEED_DATA: ParamData
  // selects the next parameter, PutData sends its pieces, and a last ParamData finishes the
  // execution.
  decltype(&::SQLParamData) ParamData = nullptr;
  decltype(&::SQLPutData) PutData = nullptr;
  decltype(&::SQLSetStmtAttr) SetStmtAttr = nullptr;
  decltype(&::SQLGetStmtAttr) GetStmtAttr = nullptr;
  decltype(&::SQLSetConnectAttr) SetConnectAttr = nullptr;
  decltype(&::SQLGetDiagRec) GetDiagRec = nullptr;
  decltype(&::SQLGetDiagField) GetDiagField = nullptr;
  decltype(&::SQLCancel) Cancel = nullptr;
  decltype(&::SQLCloseCursor) CloseCursor = nullptr;
  decltype(&::SQLGetConnectAttr) GetConnectAttr = nullptr;
  decltype(&::SQLMoreResults) MoreResults = nullptr;
  decltype(&::SQLSetPos) SetPos = nullptr;
  decltype(&::SQLSetCursorName) SetCursorName = nullptr;
  decltype(&::SQLDescribeCol) DescribeCol = nullptr;
  decltype(&::SQLSetDescField) SetDescField = nullptr;
  decltype(&::SQLGetDescField) GetDescField = nullptr;
  decltype(&::SQLSetDescRec) SetDescRec = nullptr;
  decltype(&::SQLCopyDesc) CopyDesc = nullptr;
  // From here on the functions produce a result set on the statement, read with Fetch and GetData
  // like that of a query.
  decltype(&::SQLTables) Tables = nullptr;
  decltype(&::SQLColumns) Columns = nullptr;
  decltype(&::SQLPrimaryKeys) PrimaryKeys = nullptr;
  decltype(&::SQLForeignKeys) ForeignKeys = nullptr;
  decltype(&::SQLStatistics) Statistics = nullptr;
  decltype(&::SQLSpecialColumns) SpecialColumns = nullptr;
  decltype(&::SQLProcedures) Procedures = nullptr;
  decltype(&::SQLProcedureColumns) ProcedureColumns = nullptr;
  decltype(&::SQLTablePrivileges) TablePrivileges = nullptr;
  decltype(&::SQLColumnPrivileges) ColumnPrivileges = nullptr;
  decltype(&::SQLGetTypeInfo) GetTypeInfo = nullptr;

  // Starts from an all-null table and fills each field, either with the address of the linked
  // function or with a look-up by name in the driver library.
  static OdbcApiTable For(ApiKind kind) {
    OdbcApiTable api;
    if (kind == ApiKind::kDriverManager) {
      // Taking these addresses makes the linker resolve each function, so the test binary needs
      // the driver manager linked even when its cases only ask for kExports.
      api.AllocHandle = &::SQLAllocHandle;
      api.FreeHandle = &::SQLFreeHandle;
      api.SetEnvAttr = &::SQLSetEnvAttr;
      api.DriverConnect = &::SQLDriverConnect;
      api.DriverConnectW = &::SQLDriverConnectW;
      api.NativeSql = &::SQLNativeSql;
      api.NativeSqlW = &::SQLNativeSqlW;
      api.Disconnect = &::SQLDisconnect;
      api.Prepare = &::SQLPrepare;
      api.Execute = &::SQLExecute;
      api.ExecDirect = &::SQLExecDirect;
      api.Fetch = &::SQLFetch;
      api.GetData = &::SQLGetData;
      api.BindCol = &::SQLBindCol;
      api.BindParameter = &::SQLBindParameter;
      api.ParamData = &::SQLParamData;
      api.PutData = &::SQLPutData;
      api.SetStmtAttr = &::SQLSetStmtAttr;
      api.GetStmtAttr = &::SQLGetStmtAttr;
      api.SetConnectAttr = &::SQLSetConnectAttr;
      api.GetDiagRec = &::SQLGetDiagRec;
      api.GetDiagField = &::SQLGetDiagField;
      api.Cancel = &::SQLCancel;
      api.CloseCursor = &::SQLCloseCursor;
      api.GetConnectAttr = &::SQLGetConnectAttr;
      api.MoreResults = &::SQLMoreResults;
      api.SetPos = &::SQLSetPos;
      api.SetCursorName = &::SQLSetCursorName;
      api.DescribeCol = &::SQLDescribeCol;
      api.SetDescField = &::SQLSetDescField;
      api.GetDescField = &::SQLGetDescField;
      api.SetDescRec = &::SQLSetDescRec;
      api.CopyDesc = &::SQLCopyDesc;
      api.Tables = &::SQLTables;
      api.Columns = &::SQLColumns;
      api.PrimaryKeys = &::SQLPrimaryKeys;
      api.ForeignKeys = &::SQLForeignKeys;
      api.Statistics = &::SQLStatistics;
      api.SpecialColumns = &::SQLSpecialColumns;
      api.Procedures = &::SQLProcedures;
      api.ProcedureColumns = &::SQLProcedureColumns;
      api.TablePrivileges = &::SQLTablePrivileges;
      api.ColumnPrivileges = &::SQLColumnPrivileges;
      api.GetTypeInfo = &::SQLGetTypeInfo;
      // Returning here keeps the library object below from being created in a run that only uses
      // the driver manager.
      return api;
    }
    // Stays loaded until exit, as a driver manager keeps a driver that started threads.
    static DriverLibrary* const library = new DriverLibrary();
    // The type comes from the field but the name is a plain string, so the compiler cannot check
    // that they match. Execute and Fetch both take just a statement handle, for instance, so
    // swapping their names would still compile and call the wrong function.
    api.AllocHandle = library->Function<decltype(api.AllocHandle)>("SQLAllocHandle");
    api.FreeHandle = library->Function<decltype(api.FreeHandle)>("SQLFreeHandle");
    api.SetEnvAttr = library->Function<decltype(api.SetEnvAttr)>("SQLSetEnvAttr");
    api.DriverConnect = library->Function<decltype(api.DriverConnect)>("SQLDriverConnect");
    api.DriverConnectW = library->Function<decltype(api.DriverConnectW)>("SQLDriverConnectW");
    api.NativeSql = library->Function<decltype(api.NativeSql)>("SQLNativeSql");
    api.NativeSqlW = library->Function<decltype(api.NativeSqlW)>("SQLNativeSqlW");
    api.Disconnect = library->Function<decltype(api.Disconnect)>("SQLDisconnect");
    api.Prepare = library->Function<decltype(api.Prepare)>("SQLPrepare");
    api.Execute = library->Function<decltype(api.Execute)>("SQLExecute");
    api.ExecDirect = library->Function<decltype(api.ExecDirect)>("SQLExecDirect");
    api.Fetch = library->Function<decltype(api.Fetch)>("SQLFetch");
    api.GetData = library->Function<decltype(api.GetData)>("SQLGetData");
    api.BindCol = library->Function<decltype(api.BindCol)>("SQLBindCol");
    api.BindParameter = library->Function<decltype(api.BindParameter)>("SQLBindParameter");
    api.ParamData = library->Function<decltype(api.ParamData)>("SQLParamData");
    api.PutData = library->Function<decltype(api.PutData)>("SQLPutData");
    api.SetStmtAttr = library->Function<decltype(api.SetStmtAttr)>("SQLSetStmtAttr");
    api.GetStmtAttr = library->Function<decltype(api.GetStmtAttr)>("SQLGetStmtAttr");
    api.SetConnectAttr = library->Function<decltype(api.SetConnectAttr)>("SQLSetConnectAttr");
    api.GetDiagRec = library->Function<decltype(api.GetDiagRec)>("SQLGetDiagRec");
    api.GetDiagField = library->Function<decltype(api.GetDiagField)>("SQLGetDiagField");
    api.Cancel = library->Function<decltype(api.Cancel)>("SQLCancel");
    api.CloseCursor = library->Function<decltype(api.CloseCursor)>("SQLCloseCursor");
    api.GetConnectAttr = library->Function<decltype(api.GetConnectAttr)>("SQLGetConnectAttr");
    api.MoreResults = library->Function<decltype(api.MoreResults)>("SQLMoreResults");
    api.SetPos = library->Function<decltype(api.SetPos)>("SQLSetPos");
    api.SetCursorName = library->Function<decltype(api.SetCursorName)>("SQLSetCursorName");
    api.DescribeCol = library->Function<decltype(api.DescribeCol)>("SQLDescribeCol");
    api.SetDescField = library->Function<decltype(api.SetDescField)>("SQLSetDescField");
    api.GetDescField = library->Function<decltype(api.GetDescField)>("SQLGetDescField");
    api.SetDescRec = library->Function<decltype(api.SetDescRec)>("SQLSetDescRec");
    api.CopyDesc = library->Function<decltype(api.CopyDesc)>("SQLCopyDesc");
    api.Tables = library->Function<decltype(api.Tables)>("SQLTables");
    api.Columns = library->Function<decltype(api.Columns)>("SQLColumns");
    // Same signature as TablePrivileges: a statement handle and three name-and-length pairs.
    api.PrimaryKeys = library->Function<decltype(api.PrimaryKeys)>("SQLPrimaryKeys");
    api.ForeignKeys = library->Function<decltype(api.ForeignKeys)>("SQLForeignKeys");
    api.Statistics = library->Function<decltype(api.Statistics)>("SQLStatistics");
    api.SpecialColumns = library->Function<decltype(api.SpecialColumns)>("SQLSpecialColumns");
    api.Procedures = library->Function<decltype(api.Procedures)>("SQLProcedures");
    // Columns, ProcedureColumns and ColumnPrivileges also share one signature, with four
    // name-and-length pairs, so a mistaken name among them shows up only at run time.
    api.ProcedureColumns = library->Function<decltype(api.ProcedureColumns)>("SQLProcedureColumns");
    api.TablePrivileges = library->Function<decltype(api.TablePrivileges)>("SQLTablePrivileges");
    api.ColumnPrivileges = library->Function<decltype(api.ColumnPrivileges)>("SQLColumnPrivileges");
    api.GetTypeInfo = library->Function<decltype(api.GetTypeInfo)>("SQLGetTypeInfo");
    // A later call for kExports repeats the look-ups on the same library object, so its pointers
    // stay usable after this table is gone.
    return api;
  }
};

}  // namespace quarlo::testing

#include "driver/api/supported_functions.h"

#include <algorithm>
#include <iterator>

namespace {

// The standard value; some driver-manager headers give SQLCancelHandle another number.
constexpr SQLUSMALLINT kApiCancelHandle = 1550;

// Kept in step with odbc.cpp and odbc_w.cpp. The other statement functions join the list
// with their exports. Left out on purpose: SQLDescribeParam and SQLSetPos (their exports always
// fail), and the functions that are not exported at all (SQLError, SQLTransact, SQLSetParam,
// SQLGet/SetConnectOption, SQLGet/SetStmtOption, SQLParamOptions, SQLBindParam,
// SQLAllocHandleStd, SQLBulkOperations, SQLSetScrollOptions, and the driver manager's own
// SQLDataSources and SQLDrivers).
constexpr SQLUSMALLINT kSupported[] = {
    SQL_API_SQLALLOCCONNECT,   SQL_API_SQLALLOCENV,      SQL_API_SQLCONNECT,
    SQL_API_SQLDISCONNECT,     SQL_API_SQLFREECONNECT,   SQL_API_SQLFREEENV,
    SQL_API_SQLDRIVERCONNECT,  SQL_API_SQLGETFUNCTIONS,  SQL_API_SQLGETINFO,
    SQL_API_SQLBROWSECONNECT,  SQL_API_SQLNATIVESQL,     SQL_API_SQLALLOCHANDLE,
    SQL_API_SQLCOPYDESC,       SQL_API_SQLENDTRAN,       SQL_API_SQLFREEHANDLE,
    SQL_API_SQLGETCONNECTATTR, SQL_API_SQLGETDESCFIELD,  SQL_API_SQLGETDESCREC,
    SQL_API_SQLGETDIAGFIELD,   SQL_API_SQLGETDIAGREC,    SQL_API_SQLGETENVATTR,
    SQL_API_SQLSETCONNECTATTR, SQL_API_SQLSETDESCFIELD,  SQL_API_SQLSETDESCREC,
    SQL_API_SQLSETENVATTR,     kApiCancelHandle,         SQL_API_SQLALLOCSTMT,
    SQL_API_SQLCLOSECURSOR,    SQL_API_SQLFETCH,         SQL_API_SQLFETCHSCROLL,
    SQL_API_SQLGETCURSORNAME,  SQL_API_SQLGETSTMTATTR,   SQL_API_SQLMORERESULTS,
    SQL_API_SQLNUMRESULTCOLS,  SQL_API_SQLROWCOUNT,      SQL_API_SQLSETCURSORNAME,
    SQL_API_SQLSETSTMTATTR,    SQL_API_SQLBINDCOL,       SQL_API_SQLCOLATTRIBUTE,
    SQL_API_SQLDESCRIBECOL,    SQL_API_SQLEXTENDEDFETCH, SQL_API_SQLGETDATA,
    SQL_API_SQLBINDPARAMETER,  SQL_API_SQLNUMPARAMS,     SQL_API_SQLPREPARE,
    SQL_API_SQLEXECDIRECT,     SQL_API_SQLEXECUTE,       SQL_API_SQLCANCEL,
    SQL_API_SQLPARAMDATA,      SQL_API_SQLPUTDATA,       SQL_API_SQLFREESTMT,
};

}  // namespace

bool IsFunctionSupported(SQLUSMALLINT function_id) {
  return std::find(std::begin(kSupported), std::end(kSupported), function_id) !=
         std::end(kSupported);
}

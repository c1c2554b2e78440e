#pragma once
// Writing the output connection string of SQLDriverConnect and SQLBrowseConnect.

#include <sql.h>

#include "driver/odbc_handles/connect_request.h"

// Nothing is written when `rc` is SQL_ERROR. Otherwise the text is copied (NUL-terminated, cut
// when it does not fit) and its full length in characters stored; a negative length with a
// buffer is HY090. A text that did not fit raises "String data, right-truncated" 01004 with the
// return code SQL_NEED_DATA for a browse connect that needs more keys, SQL_SUCCESS_WITH_INFO
// otherwise. A driver connect without a buffer (NULL, or of length 0) gets the length alone and no
// warning: nothing was asked for, so nothing was cut.
void HandleConnectReturnCode(SQLRETURN rc, const ConnectRequest& request, SQLCHAR* buffer,
                             SQLSMALLINT buffer_length, SQLSMALLINT* length);
void HandleConnectReturnCode(SQLRETURN rc, const ConnectRequest& request, SQLWCHAR* buffer,
                             SQLSMALLINT buffer_length, SQLSMALLINT* length);

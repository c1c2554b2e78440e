#pragma once
// The ODBC functions whose exports do real work: SQLGetFunctions answers from this one list in
// all three of its forms.

#include <sql.h>
#include <sqlext.h>

bool IsFunctionSupported(SQLUSMALLINT function_id);

#pragma once
// The values ODBC defines for the connection and statement attributes that take a closed set of
// them: a value outside is refused (HY024) before anything is stored.

#include <sql.h>

// False for a value outside the attribute's set, for an attribute of the handle type
// (SQL_HANDLE_DBC or SQL_HANDLE_STMT). Every other attribute passes: one the handle does not hold
// keeps that handle's own answer.
bool IsInAttributeDomain(SQLSMALLINT handleType, SQLINTEGER attribute, SQLULEN value);

#pragma once

// The dictionary between the service's type texts and ODBC's SQL and C type codes.

#include <sqltypes.h>

#include <string>
#include <string_view>

// The type text without its parameters: "array<string>" gives "array", "decimal(10,2)" gives
// "decimal".
std::string GetBaseTypeName(std::string_view typeText);

// Exact, case-sensitive look-up of a base type name; an unknown name throws SqlException
// "Invalid data type" (HY000).
SQLSMALLINT MapQuarloTypeToSqlType(const std::string& baseTypeName);

// Upper-case ODBC name of a SQL type; "UNKNOWN" for codes without one.
const std::string& GetSqlTypeName(SQLSMALLINT sqlType);

// The service's name of a SQL type as SQLGetTypeInfo reports it; throws SqlException HY000
// "Unknown data type: <code>" for types without one.
const std::string& GetQuarloTypeName(SQLSMALLINT sqlType);

// The C type that SQL_C_DEFAULT stands for.
SQLSMALLINT GetDefaultCTypeFromSqlType(SQLSMALLINT sqlType);

// The size of one element of an application buffer of the C type: the buffer length for
// SQL_C_CHAR, SQL_C_WCHAR and SQL_C_BINARY, the size of the type's number or structure for the
// others; -1 for a code that names no C type (SQL_C_DEFAULT among them).
SQLLEN CTypeElementSize(SQLSMALLINT cType, SQLLEN bufferLength);

// Classification of a full type text, parameters included.
bool IsCharType(std::string_view typeText);
bool IsVarcharType(std::string_view typeText);
bool IsStringType(std::string_view typeText);
bool IsComplexType(std::string_view typeText);

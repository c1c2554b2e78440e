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

// Octet length recorded for a bound column: the caller's length for the variable-length types.
SQLLEN GetBufferLenghtForCType(SQLSMALLINT cType, SQLLEN bufferLength);

// Classification of a full type text, parameters included.
bool IsCharType(std::string_view typeText);
bool IsVarcharType(std::string_view typeText);
bool IsStringType(std::string_view typeText);
bool IsComplexType(std::string_view typeText);

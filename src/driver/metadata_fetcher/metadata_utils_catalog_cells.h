#pragma once

// The type-dependent cells of SQLColumns and SQLGetTypeInfo rows. Each stores its value, or
// SQL NULL where ODBC defines none for the row's SQL type.

#include <sqltypes.h>

#include <cstdint>

struct DataColumn;

// CHAR_OCTET_LENGTH: the octet length of a character type, NULL for any other.
void SetCharOctetLength(DataColumn& cell, SQLSMALLINT sqlType, int32_t octets);
void SetCreateParams(DataColumn& cell, SQLSMALLINT sqlType);
// Set only when the verbose type is SQL_DATETIME.
void SetDatetimeSubcode(DataColumn& cell, SQLSMALLINT sqlType, SQLSMALLINT verboseType);
void SetDecimalDigits(DataColumn& cell, SQLSMALLINT sqlType, int32_t scale);
void SetLiteralPrefix(DataColumn& cell, SQLSMALLINT sqlType);
void SetLiteralSuffix(DataColumn& cell, SQLSMALLINT sqlType);
void SetMaximumScale(DataColumn& cell, SQLSMALLINT sqlType);
void SetMinimumScale(DataColumn& cell, SQLSMALLINT sqlType);
void SetNumPrecRadix(DataColumn& cell, SQLSMALLINT sqlType);
void SetUnsignedAttribute(DataColumn& cell, SQLSMALLINT sqlType);

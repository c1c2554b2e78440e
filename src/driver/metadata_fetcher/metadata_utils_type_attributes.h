#pragma once

// Size attributes of a column from its SQL type, the service's full type text and the
// connection's lengths for unbounded strings and complex types.

#include <sqltypes.h>

#include <cstdint>
#include <string_view>
#include <utility>

// {precision or length, scale} as SQLColumns reports them.
std::pair<int32_t, int32_t> GetPrecisionAndScale(SQLSMALLINT sqlType, std::string_view typeText,
                                                 int32_t stringColumnLength,
                                                 int32_t complexTypeColumnLength);
int32_t ParseCharacterLength(std::string_view typeText, int32_t stringColumnLength,
                             int32_t complexTypeColumnLength);
// "decimal(p,s)" to {p, s}.
std::pair<int32_t, int32_t> ParsePrecisionAndScale(std::string_view typeText);
SQLSMALLINT GetIntegralPrecision(SQLSMALLINT sqlType);

int32_t GetColumnSize(SQLSMALLINT sqlType, std::string_view typeText, int32_t length,
                      int32_t complexTypeColumnLength);
// In bytes, as ODBC counts octet lengths: see OctetsOfCharacters.
int32_t GetOctetLength(SQLSMALLINT sqlType, std::string_view typeText, int32_t length,
                       int32_t complexTypeColumnLength);
// The bytes `characters` of a character type may take: four each, UTF-8's longest for a narrow
// type, two UTF-16 units (a surrogate pair) for a wide one, the forms their texts are delivered
// in (saturated to the type's range). Other types' sizes pass as they are.
int32_t OctetsOfCharacters(SQLSMALLINT sqlType, int32_t characters);
int32_t GetDisplaySize(SQLSMALLINT sqlType, std::string_view typeText, int32_t length,
                       int32_t complexTypeColumnLength);
// SQL_DESC_PRECISION of a result column.
SQLSMALLINT GetIrdPrecision(SQLSMALLINT sqlType, int32_t precision);
int32_t GetTypeInfoColumnSize(SQLSMALLINT sqlType, std::string_view typeText,
                              int32_t stringColumnLength, int32_t complexTypeColumnLength);
SQLSMALLINT GetDatetimeSubcode(SQLSMALLINT sqlType);

// Defaults of a descriptor record whose type is set.
SQLLEN GetDefaultAppDescLength(SQLSMALLINT sqlType);
SQLSMALLINT GetDefaultAppDescPrecision(SQLSMALLINT sqlType);
SQLLEN GetDefaultIpdLength(SQLSMALLINT sqlType);
SQLSMALLINT GetDefaultIpdPrecision(SQLSMALLINT sqlType);
SQLLEN GetDefaultIpdOctetLength(SQLSMALLINT sqlType);

#pragma once
// Every fact the driver states about a SQL type, one row per type code: names, class, descriptor
// answers, sizes and the defaults of a descriptor record. The size and attribute rules read these
// rows; nothing else writes a type's facts.

#include <sqlext.h>

#include <cstdint>
#include <string_view>

namespace sql_types {

enum class TypeClass : uint8_t {
  kCharacter,
  kBinary,
  kExactNumeric,
  kInteger,
  kApproximateNumeric,
  kBoolean,
  kDatetime,
  kInterval,
  kGuid,
};

// Fixed-length (CHAR, BINARY), varying (VARCHAR, VARBINARY) or long data.
enum class Width : uint8_t { kFixed, kVarying, kLong };

// How one of a column's sizes is found.
enum class SizeRule : uint8_t {
  // The type has none: the rule refuses it ("Unknown data type").
  kRefused,
  kFixed,
  // The column's own length.
  kLength,
  // The column's length, or the connection's complex-type length for a complex type text.
  kCharacterLength,
  // A decimal's length with its sign and decimal point.
  kDecimalWidth,
  // SQLGetTypeInfo's size of a character type, from the service's type text.
  kCharacterTypeText,
};

struct Size {
  SizeRule rule;
  int32_t value;
};

inline constexpr int32_t kNoDecimalDigits = -1;
// The column's own scale.
inline constexpr int32_t kScaleDigits = -2;

struct SqlTypeRow {
  SQLSMALLINT sqlType;
  TypeClass typeClass;
  Width width;
  // SQL_DESC_TYPE is SQL_DATETIME (else the concise type).
  bool datetimeVerbose;
  // SQL_DESC_DATETIME_INTERVAL_CODE of a datetime type; 0 otherwise.
  SQLSMALLINT datetimeSubcode;
  // The upper-case ODBC name; empty for "UNKNOWN".
  std::string_view odbcName;
  // The service's name as SQLGetTypeInfo reports it; empty when the service has none.
  std::string_view serviceName;
  // The C type of SQL_C_DEFAULT; 0 when there is none.
  SQLSMALLINT defaultCType;
  // The wide character form (the type itself for all but the narrow character types).
  SQLSMALLINT wideType;
  // The precision of a type whose values have a fixed one; -1 for none.
  int32_t fixedPrecision;
  Size columnSize;
  Size displaySize;
  Size octetLength;
  Size typeInfoColumnSize;
  // SQL_DESC_NUM_PREC_RADIX: 2, 10 or 0 (numeric types are the signed ones).
  SQLINTEGER radix;
  // SQL_DESC_LITERAL_PREFIX / SUFFIX of a result column.
  std::string_view literalPrefix;
  std::string_view literalSuffix;
  // LITERAL_PREFIX / SUFFIX and CREATE_PARAMS of the catalog rows; null for NULL.
  const char* catalogLiteralPrefix;
  const char* catalogLiteralSuffix;
  const char* createParams;
  // DECIMAL_DIGITS of the catalog rows: fixed, kScaleDigits or kNoDecimalDigits (NULL).
  int32_t decimalDigits;
  // What a descriptor record set to the type starts with: an application descriptor's length
  // and precision, an implementation parameter descriptor's length, precision and octet length.
  SQLLEN appLength;
  SQLSMALLINT appPrecision;
  SQLLEN ipdLength;
  SQLSMALLINT ipdPrecision;
  SQLLEN ipdOctetLength;
};

// The row of a type code; null for a code without one.
const SqlTypeRow* FindSqlType(SQLSMALLINT sqlType);

// Every row, in code order of the ODBC headers' groups.
struct SqlTypeRows {
  const SqlTypeRow* begin;
  const SqlTypeRow* end;
};
SqlTypeRows AllSqlTypes();

// The class tests; false for a code without a row.
bool IsSqlTypeOfClass(SQLSMALLINT sqlType, TypeClass typeClass);
inline bool IsCharacterSqlType(SQLSMALLINT sqlType) {
  return IsSqlTypeOfClass(sqlType, TypeClass::kCharacter);
}
// CHAR, VARCHAR and their wide forms: the character types with a stated length.
bool IsBoundedCharacterSqlType(SQLSMALLINT sqlType);
// VARBINARY and LONGVARBINARY.
bool IsVariableBinarySqlType(SQLSMALLINT sqlType);
// Character and binary data, read in parts by SQLGetData.
bool IsReadInPartsSqlType(SQLSMALLINT sqlType);
bool IsDatetimeSqlType(SQLSMALLINT sqlType);
bool IsTimestampSqlType(SQLSMALLINT sqlType);
// The exact, integral and approximate numeric types: signed, with a radix.
bool IsSignedNumericSqlType(SQLSMALLINT sqlType);

// SQL_DESC_TYPE of a concise type: SQL_DATETIME for the date, time and timestamp types.
SQLSMALLINT VerboseSqlType(SQLSMALLINT conciseType);

// The code an ODBC 2 application knows a type by: SQL_DATE, SQL_TIME and SQL_TIMESTAMP for the
// date, time and timestamp types; every other code is its own.
SQLSMALLINT Odbc2SqlType(SQLSMALLINT sqlType);
// The ODBC 3 code of the same type: SQL_TYPE_DATE, SQL_TYPE_TIME and SQL_TYPE_TIMESTAMP for the
// ODBC 2 codes; every other code is its own.
SQLSMALLINT Odbc3SqlType(SQLSMALLINT sqlType);

}  // namespace sql_types

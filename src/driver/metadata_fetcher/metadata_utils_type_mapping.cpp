#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"

#include <sqlext.h>

#include <stdexcept>

#include "driver/common/driver_constants.h"
#include "driver/zyl_logger.h"

std::string GetBaseTypeName(std::string_view typeText) {
  // '<' first: "struct<a:decimal(10,2)>" is a struct.
  size_t cut = typeText.find('<');
  if (cut == std::string_view::npos) cut = typeText.find('(');
  return std::string(typeText.substr(0, cut));
}

SQLSMALLINT MapQuarloTypeToSqlType(const std::string& baseTypeName) {
  auto it = QuarloTypeToSqlTypeMap.find(baseTypeName);
  if (it != QuarloTypeToSqlTypeMap.end()) return it->second;
  LOG_MSG("Unknown Quarlo data type:", baseTypeName);
  THROW_SQL_EXCEPTION("Invalid data type", "HY000");
}

const std::string& GetSqlTypeName(SQLSMALLINT sqlType) {
  static const std::string kChar(kSqlTypeNameChar), kNumeric(kSqlTypeNameNumeric),
      kDecimal(kSqlTypeNameDecimal), kInteger(kSqlTypeNameInteger), kSmallint(kSqlTypeNameSmallint),
      kFloat(kSqlTypeNameFloat), kReal(kSqlTypeNameReal), kDouble(kSqlTypeNameDouble),
      kDate(kSqlTypeNameDate), kTime(kSqlTypeNameTime), kTimestamp(kSqlTypeNameTimestamp),
      kGuid(kSqlTypeNameGuid), kWlongvarchar(kSqlTypeNameWlongvarchar),
      kWvarchar(kSqlTypeNameWvarchar), kWchar(kSqlTypeNameWchar), kBit(kSqlTypeNameBit),
      kTinyint(kSqlTypeNameTinyint), kBigint(kSqlTypeNameBigint), kVarbinary(kSqlTypeNameVarbinary),
      kBinary(kSqlTypeNameBinary), kLongvarchar(kSqlTypeNameLongvarchar),
      kVarchar(kSqlTypeNameVarchar), kUnknown(kSqlTypeNameUnknown);
  switch (sqlType) {
    case SQL_CHAR:
      return kChar;
    case SQL_NUMERIC:
      return kNumeric;
    case SQL_DECIMAL:
      return kDecimal;
    case SQL_INTEGER:
      return kInteger;
    case SQL_SMALLINT:
      return kSmallint;
    case SQL_FLOAT:
      return kFloat;
    case SQL_REAL:
      return kReal;
    case SQL_DOUBLE:
      return kDouble;
    case SQL_DATETIME:
    case SQL_TYPE_DATE:
      return kDate;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return kTime;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return kTimestamp;
    case SQL_GUID:
      return kGuid;
    case SQL_WLONGVARCHAR:
      return kWlongvarchar;
    case SQL_WVARCHAR:
      return kWvarchar;
    case SQL_WCHAR:
      return kWchar;
    case SQL_BIT:
      return kBit;
    case SQL_TINYINT:
      return kTinyint;
    case SQL_BIGINT:
      return kBigint;
    case SQL_VARBINARY:
      return kVarbinary;
    case SQL_BINARY:
      return kBinary;
    case SQL_LONGVARCHAR:
      return kLongvarchar;
    case SQL_VARCHAR:
      return kVarchar;
    default:
      LOG_MSG("Unknown type:", sqlType);
      return kUnknown;
  }
}

const std::string& GetQuarloTypeName(SQLSMALLINT sqlType) {
  static const std::string kChar(kQuarloTypeChar), kDecimal(kQuarloTypeDecimal),
      kInteger(kQuarloTypeInteger), kSmallint(kQuarloTypeSmallint), kFloat(kQuarloTypeFloat),
      kDouble(kQuarloTypeDouble), kDate(kQuarloTypeDate), kTimestamp(kQuarloTypeTimestamp),
      kBoolean(kQuarloTypeBoolean), kTinyint(kQuarloTypeTinyint), kBigint(kQuarloTypeBigint),
      kVarbinary(kQuarloTypeVarbinary), kYear(kQuarloTypeIntervalYear),
      kMonth(kQuarloTypeIntervalMonth), kDay(kQuarloTypeIntervalDay),
      kHour(kQuarloTypeIntervalHour), kMinute(kQuarloTypeIntervalMinute),
      kSecond(kQuarloTypeIntervalSecond), kYearToMonth(kQuarloTypeIntervalYearToMonth),
      kDayToSecond(kQuarloTypeIntervalDayToSecond);
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_WCHAR:
      return kChar;
    case SQL_DECIMAL:
      return kDecimal;
    case SQL_INTEGER:
      return kInteger;
    case SQL_SMALLINT:
      return kSmallint;
    case SQL_REAL:
      return kFloat;
    case SQL_DOUBLE:
      return kDouble;
    case SQL_DATETIME:
    case SQL_TYPE_DATE:
      return kDate;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return kTimestamp;
    case SQL_BIT:
      return kBoolean;
    case SQL_TINYINT:
      return kTinyint;
    case SQL_BIGINT:
      return kBigint;
    case SQL_VARBINARY:
      return kVarbinary;
    case SQL_INTERVAL_YEAR:
      return kYear;
    case SQL_INTERVAL_MONTH:
      return kMonth;
    case SQL_INTERVAL_DAY:
      return kDay;
    case SQL_INTERVAL_HOUR:
      return kHour;
    case SQL_INTERVAL_MINUTE:
      return kMinute;
    case SQL_INTERVAL_SECOND:
      return kSecond;
    case SQL_INTERVAL_YEAR_TO_MONTH:
      return kYearToMonth;
    case SQL_INTERVAL_DAY_TO_SECOND:
      return kDayToSecond;
    default:
      throw std::runtime_error("Unknown data type: " + std::to_string(sqlType));
  }
}

SQLSMALLINT GetDefaultCTypeFromSqlType(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
      return SQL_C_CHAR;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return SQL_C_WCHAR;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return SQL_C_NUMERIC;
    case SQL_INTEGER:
      return SQL_C_SLONG;
    case SQL_SMALLINT:
      return SQL_C_SHORT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_REAL:
      return SQL_C_FLOAT;
    case SQL_DATETIME:
    case SQL_TYPE_DATE:
      return SQL_C_TYPE_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return SQL_C_TYPE_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return SQL_C_TYPE_TIMESTAMP;
    // The interval C types share the codes of their SQL types.
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_SECOND:
      return sqlType;
    case SQL_GUID:
      return SQL_C_GUID;
    case SQL_BIT:
      return SQL_C_BIT;
    case SQL_TINYINT:
      return SQL_C_STINYINT;
    case SQL_BIGINT:
      return SQL_C_SBIGINT;
    case SQL_BINARY:
    case SQL_VARBINARY:
      return SQL_C_BINARY;
    default:
      LOG_MSG("Unknown sql data type:", sqlType);
      throw std::runtime_error("Unknown sql data type!");
  }
}

SQLLEN GetBufferLenghtForCType(SQLSMALLINT cType, SQLLEN bufferLength) {
  switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
      return bufferLength;
    case SQL_C_NUMERIC:
      return 19;
    case SQL_C_LONG:
    case SQL_C_FLOAT:
    case SQL_C_ULONG:
    case SQL_C_SLONG:
      return 4;
    case SQL_C_SHORT:
    case SQL_C_USHORT:
    case SQL_C_SSHORT:
      return 2;
    case SQL_C_DOUBLE:
    case SQL_C_UBIGINT:
    case SQL_C_SBIGINT:
      return 8;
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
      return 6;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return 16;
    case SQL_C_INTERVAL_YEAR:
    case SQL_C_INTERVAL_MONTH:
    case SQL_C_INTERVAL_DAY:
    case SQL_C_INTERVAL_HOUR:
    case SQL_C_INTERVAL_MINUTE:
    case SQL_C_INTERVAL_SECOND:
    case SQL_C_INTERVAL_YEAR_TO_MONTH:
    case SQL_C_INTERVAL_DAY_TO_SECOND:
      return 28;
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
    case SQL_C_BIT:
    case SQL_C_TINYINT:
      return 1;
    // Bound GUIDs are delivered in their 36-character text form.
    case SQL_C_GUID:
      return 36;
    case SQL_VARBINARY:
      return 32767;
    default:
      LOG_MSG("Unknown sql data type:", cType);
      throw std::runtime_error("Unknown data type!");
  }
}

namespace {
bool BeginsWith(std::string_view text, std::string_view word) {
  return text.substr(0, word.size()) == word;
}
}  // namespace

bool IsCharType(std::string_view typeText) { return BeginsWith(typeText, kQuarloTypeChar); }
bool IsVarcharType(std::string_view typeText) { return BeginsWith(typeText, kQuarloTypeVarchar); }
bool IsStringType(std::string_view typeText) { return BeginsWith(typeText, kQuarloTypeString); }

bool IsComplexType(std::string_view typeText) {
  for (std::string_view word :
       {kQuarloTypeArray, kQuarloTypeMap, kQuarloTypeRow, kQuarloTypeStruct}) {
    if (typeText.find(word) != std::string_view::npos) return true;
  }
  return false;
}

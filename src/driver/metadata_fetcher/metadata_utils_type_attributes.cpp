#include "driver/metadata_fetcher/metadata_utils_type_attributes.h"

#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "driver/common/driver_constants.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
#include "driver/zyl_logger.h"

namespace {

// Column sizes of the zoned types, which the service reports as text.
constexpr int32_t kTimeWithTimeZoneSize = 27;
constexpr int32_t kTimestampWithTimeZoneSize = 65;
constexpr int32_t kVarbinarySize = 32767;

// A number at the start of the text, as the standard string-to-int reads it: leading blanks
// skipped, an optional sign, trailing characters ignored.
int32_t ReadLeadingInt(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  int64_t value = 0;
  const char* first = text.data() + pos;
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(first, last, value);
  // from_chars takes a sign of its own; only digits may follow ours.
  if (end == first || error == std::errc::invalid_argument || *first == '-' || *first == '+') {
    throw std::invalid_argument("invalid stoi argument");
  }
  if (negative) value = -value;
  if (error == std::errc::result_out_of_range || value < INT32_MIN || value > INT32_MAX) {
    throw std::out_of_range("stoi argument out of range");
  }
  return static_cast<int32_t>(value);
}

bool IsCharacterSqlType(SQLSMALLINT sqlType) {
  return sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_WCHAR ||
         sqlType == SQL_WVARCHAR;
}

// The two zoned texts take fixed sizes whatever the type code; 0 for any other text.
int32_t ZonedTypeSize(std::string_view typeText) {
  if (typeText == kQuarloTypeTimeWithTimeZone) return kTimeWithTimeZoneSize;
  if (typeText == kQuarloTypeTimestampWithTimeZone) return kTimestampWithTimeZoneSize;
  return 0;
}

// A decimal's display size and octet length: sign and decimal point added, without overflowing
// for a precision the service text may claim.
int32_t DecimalWidth(int32_t precision) {
  return static_cast<int32_t>(std::min<int64_t>(int64_t{precision} + 2, INT32_MAX));
}

[[noreturn]] void ThrowUnknownType(std::string_view prefix, std::string_view typeText) {
  throw std::runtime_error(std::string(prefix) + std::string(typeText));
}

}  // namespace

std::pair<int32_t, int32_t> GetPrecisionAndScale(SQLSMALLINT sqlType, std::string_view typeText,
                                                 int32_t stringColumnLength,
                                                 int32_t complexTypeColumnLength) {
  switch (sqlType) {
    case SQL_DATETIME:
    case SQL_TYPE_DATE:
      return {0, 0};
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
      return {12, 0};
    default:
      break;
  }
  if (typeText.substr(0, kQuarloTypeDecimal.size()) == kQuarloTypeDecimal) {
    return ParsePrecisionAndScale(typeText);
  }
  if (IsStringType(typeText) || IsCharType(typeText) || IsVarcharType(typeText) ||
      IsComplexType(typeText)) {
    return {ParseCharacterLength(typeText, stringColumnLength, complexTypeColumnLength), 0};
  }
  // Texts the service delivers as text without being character texts ("unknown" and the zoned
  // types), variable binaries and intervals: their column size is their length.
  if (IsCharacterSqlType(sqlType)) {
    int32_t zoned = ZonedTypeSize(typeText);
    return {zoned != 0 ? zoned : stringColumnLength, 0};
  }
  switch (sqlType) {
    case SQL_VARBINARY:
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_SECOND:
      return {GetColumnSize(sqlType, typeText, 0, complexTypeColumnLength), 0};
    default:
      return {GetIntegralPrecision(sqlType), 0};
  }
}

int32_t ParseCharacterLength(std::string_view typeText, int32_t stringColumnLength,
                             int32_t complexTypeColumnLength) {
  if (IsStringType(typeText)) return stringColumnLength;
  if (IsComplexType(typeText)) return complexTypeColumnLength;
  const int32_t fallback = !typeText.empty() && typeText[0] == 'c' ? 1 : 65535;
  size_t open = typeText.find('(');
  if (open == std::string_view::npos) return fallback;
  size_t close = typeText.find(')', open);
  if (close == std::string_view::npos) return fallback;
  return ReadLeadingInt(typeText.substr(open + 1, close - open - 1));
}

std::pair<int32_t, int32_t> ParsePrecisionAndScale(std::string_view typeText) {
  size_t open = typeText.find('(');
  size_t comma = open == std::string_view::npos ? open : typeText.find(',', open);
  if (comma == std::string_view::npos) ThrowUnknownType("Can not parse data type: ", typeText);
  int32_t precision = ReadLeadingInt(typeText.substr(open + 1, comma - open - 1));
  // The scale runs up to the closing parenthesis, the last character.
  size_t scaleEnd = std::max(typeText.size() - 1, comma + 1);
  int32_t scale = ReadLeadingInt(typeText.substr(comma + 1, scaleEnd - comma - 1));
  return {precision, scale};
}

SQLSMALLINT GetIntegralPrecision(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_INTEGER:
      return 10;
    case SQL_SMALLINT:
      return 5;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 53;
    case SQL_REAL:
      return 24;
    case SQL_BIT:
      return 1;
    case SQL_TINYINT:
      return 3;
    case SQL_BIGINT:
      return 19;
    case SQL_BINARY:
      return 0;
    default:
      LOG_MSG("Unknown sql data type:", sqlType);
      throw std::runtime_error("Unknown data type!");
  }
}

int32_t GetColumnSize(SQLSMALLINT sqlType, std::string_view typeText, int32_t length,
                      int32_t complexTypeColumnLength) {
  if (int32_t zoned = ZonedTypeSize(typeText)) return zoned;
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      return IsComplexType(typeText) ? complexTypeColumnLength : length;
    case SQL_DECIMAL:
    case SQL_BINARY:
      return length;
    case SQL_INTEGER:
      return 10;
    case SQL_SMALLINT:
      return 5;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 53;
    case SQL_REAL:
      return 24;
    case SQL_DATETIME:
    case SQL_TYPE_DATE:
      return 10;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return 21;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return 32;
    case SQL_INTERVAL_YEAR_TO_MONTH:
      return 13;
    case SQL_INTERVAL_DAY_TO_SECOND:
      return 23;
    case SQL_BIT:
      return 1;
    case SQL_TINYINT:
      return 3;
    case SQL_BIGINT:
      return 19;
    case SQL_VARBINARY:
      return kVarbinarySize;
    default:
      ThrowUnknownType("Unknown data type: ", typeText);
  }
}

int32_t GetDisplaySize(SQLSMALLINT sqlType, std::string_view typeText, int32_t length,
                       int32_t complexTypeColumnLength) {
  if (int32_t zoned = ZonedTypeSize(typeText)) return zoned;
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      return IsComplexType(typeText) ? complexTypeColumnLength : length;
    // Sign and decimal point.
    case SQL_DECIMAL:
      return DecimalWidth(length);
    case SQL_INTEGER:
      return 11;
    case SQL_SMALLINT:
      return 6;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 24;
    case SQL_REAL:
      return 14;
    case SQL_DATETIME:
    case SQL_TYPE_DATE:
      return 10;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return 21;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return 32;
    case SQL_INTERVAL_YEAR_TO_MONTH:
      return 13;
    case SQL_INTERVAL_DAY_TO_SECOND:
      return 23;
    case SQL_BIT:
      return 1;
    case SQL_TINYINT:
      return 4;
    case SQL_BIGINT:
      return 20;
    // Two hexadecimal digits per byte.
    case SQL_VARBINARY:
      return 2 * kVarbinarySize;
    case SQL_BINARY:
      return length;
    default:
      ThrowUnknownType("Unknown data type: ", typeText);
  }
}

int32_t GetOctetLength(SQLSMALLINT sqlType, std::string_view typeText, int32_t length,
                       int32_t complexTypeColumnLength) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      return IsComplexType(typeText) ? complexTypeColumnLength : length;
    case SQL_DECIMAL:
      return DecimalWidth(length);
    case SQL_INTEGER:
    case SQL_REAL:
      return 4;
    case SQL_SMALLINT:
      return 2;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_BIGINT:
      return 8;
    case SQL_DATETIME:
    case SQL_TYPE_DATE:
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return 6;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return 16;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_SECOND:
      return 28;
    case SQL_GUID:
      return 36;
    case SQL_BIT:
    case SQL_TINYINT:
      return 1;
    case SQL_VARBINARY:
      return kVarbinarySize;
    case SQL_BINARY:
      return length;
    default:
      ThrowUnknownType("Unknown data type:", typeText);
  }
}

SQLSMALLINT GetIrdPrecision(SQLSMALLINT sqlType, int32_t precision) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return 0;
    default:
      return static_cast<SQLSMALLINT>(std::min<int32_t>(precision, 32767));
  }
}

int32_t GetTypeInfoColumnSize(SQLSMALLINT sqlType, std::string_view typeText,
                              int32_t stringColumnLength, int32_t complexTypeColumnLength) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      if (IsComplexType(typeText)) return complexTypeColumnLength;
      if (IsStringType(typeText)) return stringColumnLength;
      if (IsVarcharType(typeText)) return 65535;
      if (IsCharType(typeText)) return 255;
      ThrowUnknownType("Not a character type: ", typeText);
    case SQL_DECIMAL:
      return 38;
    case SQL_INTEGER:
    case SQL_DATETIME:
    case SQL_TYPE_DATE:
      return 10;
    case SQL_SMALLINT:
      return 5;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 53;
    case SQL_REAL:
      return 24;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return 32;
    case SQL_INTERVAL_YEAR_TO_MONTH:
      return 13;
    case SQL_INTERVAL_DAY_TO_SECOND:
      return 23;
    case SQL_BIT:
      return 1;
    case SQL_TINYINT:
      return 3;
    case SQL_BIGINT:
      return 19;
    case SQL_VARBINARY:
      return kVarbinarySize;
    default:
      ThrowUnknownType("Unknown data type: ", typeText);
  }
}

SQLSMALLINT GetDatetimeSubcode(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_DATETIME:
    case SQL_TYPE_DATE:
      return SQL_CODE_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return SQL_CODE_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return SQL_CODE_TIMESTAMP;
    default:
      return 0;
  }
}

SQLLEN GetDefaultAppDescLength(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
      return 1;
    case SQL_NUMERIC:
      return 38;
    case SQL_REAL:
      return 24;
    case SQL_DOUBLE:
      return 53;
    default:
      return 0;
  }
}

SQLSMALLINT GetDefaultAppDescPrecision(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
      return 1;
    case SQL_NUMERIC:
      return 38;
    case SQL_REAL:
      return 24;
    case SQL_DOUBLE:
      return 53;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return 6;
    default:
      return 0;
  }
}

SQLLEN GetDefaultIpdLength(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_BIT:
      return 1;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return 38;
    case SQL_INTEGER:
    case SQL_DATETIME:
    case SQL_TYPE_DATE:
      return 10;
    case SQL_SMALLINT:
      return 5;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 15;
    case SQL_REAL:
      return 7;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return 32;
    case SQL_TINYINT:
      return 3;
    case SQL_BIGINT:
      return 19;
    default:
      return 0;
  }
}

SQLSMALLINT GetDefaultIpdPrecision(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
      return 1;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return 38;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 53;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return 6;
    default:
      return 0;
  }
}

SQLLEN GetDefaultIpdOctetLength(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return 40;
    case SQL_INTEGER:
    case SQL_REAL:
      return 4;
    case SQL_SMALLINT:
      return 2;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_BIGINT:
      return 8;
    case SQL_DATETIME:
    case SQL_TIME:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
      return 6;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return 16;
    case SQL_BIT:
    case SQL_TINYINT:
      return 1;
    default:
      return 0;
  }
}

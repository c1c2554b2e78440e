#include "driver/metadata_fetcher/metadata_utils_catalog_cells.h"

#include <sqlext.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "driver/common/driver_constants.h"
#include "driver/conversion/column.h"
#include "driver/metadata_fetcher/metadata_utils_type_attributes.h"

namespace {

// Keeps the integral alternative the row was built with (SQL_SMALLINT or SQL_INTEGER cells).
void SetInteger(DataColumn& cell, int32_t number) {
  const bool integral = std::visit(
      [&](auto& held) {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_integral_v<T>) {
          held = static_cast<T>(number);
          return true;
        } else {
          return false;
        }
      },
      cell.value);
  if (!integral) cell.value.emplace<kInt32Value>(number);
  cell.hasValue = true;
}

void SetText(DataColumn& cell, std::string_view text) {
  cell.value.emplace<kTextValue>(text);
  cell.hasValue = true;
}

void SetNull(DataColumn& cell) { cell.hasValue = false; }

bool IsCharacter(SQLSMALLINT t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR ||
         t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR;
}
bool IsVariableBinary(SQLSMALLINT t) { return t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
bool IsExactNumeric(SQLSMALLINT t) { return t == SQL_NUMERIC || t == SQL_DECIMAL; }
bool IsInteger(SQLSMALLINT t) {
  return t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT;
}
bool IsTimestamp(SQLSMALLINT t) { return t == SQL_TIMESTAMP || t == SQL_TYPE_TIMESTAMP; }
// Milliseconds: the service's timestamps carry three fraction digits.
constexpr int32_t kTimestampScale = 3;

}  // namespace

void SetCharOctetLength(DataColumn& cell, SQLSMALLINT sqlType, int32_t length) {
  IsCharacter(sqlType) ? SetInteger(cell, length) : SetNull(cell);
}

void SetCreateParams(DataColumn& cell, SQLSMALLINT sqlType) {
  if (IsCharacter(sqlType) || IsVariableBinary(sqlType)) {
    SetText(cell, LengthCreateParams);
  } else {
    SetNull(cell);
  }
}

void SetDatetimeSubcode(DataColumn& cell, SQLSMALLINT sqlType, SQLSMALLINT verboseType) {
  verboseType == SQL_DATETIME ? SetInteger(cell, GetDatetimeSubcode(sqlType)) : SetNull(cell);
}

void SetDecimalDigits(DataColumn& cell, SQLSMALLINT sqlType, int32_t scale) {
  if (IsExactNumeric(sqlType)) {
    SetInteger(cell, scale);
  } else if (IsInteger(sqlType)) {
    SetInteger(cell, 0);
  } else if (IsTimestamp(sqlType)) {
    SetInteger(cell, kTimestampScale);
  } else {
    SetNull(cell);
  }
}

void SetLiteralPrefix(DataColumn& cell, SQLSMALLINT sqlType) {
  if (IsCharacter(sqlType)) {
    SetText(cell, CharLiteralPrefix);
  } else if (IsVariableBinary(sqlType)) {
    SetText(cell, BinaryLiteralPrefix);
  } else {
    SetNull(cell);
  }
}

void SetLiteralSuffix(DataColumn& cell, SQLSMALLINT sqlType) {
  IsCharacter(sqlType) ? SetText(cell, CharLiteralSuffix) : SetNull(cell);
}

// The largest scale follows the decimal-digits rule with the widest exact scale, 38.
void SetMaximumScale(DataColumn& cell, SQLSMALLINT sqlType) { SetDecimalDigits(cell, sqlType, 38); }

void SetMinimumScale(DataColumn& cell, SQLSMALLINT sqlType) {
  if (IsExactNumeric(sqlType) || IsInteger(sqlType)) {
    SetInteger(cell, 0);
  } else if (IsTimestamp(sqlType)) {
    SetInteger(cell, kTimestampScale);
  } else {
    SetNull(cell);
  }
}

void SetNumPrecRadix(DataColumn& cell, SQLSMALLINT sqlType) {
  if (sqlType == SQL_FLOAT || sqlType == SQL_REAL || sqlType == SQL_DOUBLE) {
    SetInteger(cell, 2);
  } else if (IsExactNumeric(sqlType) || IsInteger(sqlType)) {
    SetInteger(cell, 10);
  } else {
    SetNull(cell);
  }
}

void SetUnsignedAttribute(DataColumn& cell, SQLSMALLINT sqlType) {
  const bool numeric = sqlType == SQL_TINYINT || sqlType == SQL_BIGINT ||
                       (sqlType >= SQL_NUMERIC && sqlType <= SQL_DOUBLE);
  numeric ? SetInteger(cell, SQL_FALSE) : SetNull(cell);
}

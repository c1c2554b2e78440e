/*
 * Fills the catalog cells whose content follows from a column's SQL type. Most setters look the
 * type up in the SQL type table and store the attribute found there, or NULL when the type has no
 * row or the row has no such attribute. The three small writers at the top do all the storing, and
 * they adapt the cell to the value instead of rejecting a mismatch.
 */
#include "driver/metadata_fetcher/metadata_utils_catalog_cells.h"

#include <sqlext.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "driver/common/driver_constants.h"
#include "driver/conversion/column.h"
#include "driver/metadata_fetcher/metadata_utils_type_attributes.h"
#include "driver/types/sql_type_table.h"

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
  // Done after the visit because emplace destroys the alternative that `held` refers to.
  if (!integral) cell.value.emplace<kInt32Value>(number);
  cell.hasValue = true;
}

void SetText(DataColumn& cell, std::string_view text) {
  // Replaces whatever alternative the cell held, so the cell is a text from here on even if it was
  // built as a number.
  cell.value.emplace<kTextValue>(text);
  cell.hasValue = true;
}

// Only the flag changes; the old value stays in the cell and must not be read while hasValue is
// false.
void SetNull(DataColumn& cell) { cell.hasValue = false; }

const sql_types::SqlTypeRow* RowOf(SQLSMALLINT sqlType) { return sql_types::FindSqlType(sqlType); }

void SetTextOrNull(DataColumn& cell, const char* text) {
  text != nullptr ? SetText(cell, text) : SetNull(cell);
}

}  // namespace

void SetCharOctetLength(DataColumn& cell, SQLSMALLINT sqlType, int32_t length) {
  sql_types::IsCharacterSqlType(sqlType) ? SetInteger(cell, length) : SetNull(cell);
}

void SetCreateParams(DataColumn& cell, SQLSMALLINT sqlType) {
  const sql_types::SqlTypeRow* row = RowOf(sqlType);
  SetTextOrNull(cell, row != nullptr ? row->createParams : nullptr);
}

void SetDatetimeSubcode(DataColumn& cell, SQLSMALLINT sqlType, SQLSMALLINT verboseType) {
  verboseType == SQL_DATETIME ? SetInteger(cell, GetDatetimeSubcode(sqlType)) : SetNull(cell);
}

void SetDecimalDigits(DataColumn& cell, SQLSMALLINT sqlType, int32_t scale) {
  const sql_types::SqlTypeRow* row = RowOf(sqlType);
  const int32_t digits = row != nullptr ? row->decimalDigits : sql_types::kNoDecimalDigits;
  // Tested before the sign, since kScaleDigits is a marker and not a digit count. With scale 2, a
  // type marked this way stores 2, while a type whose row says 3 stores 3 whatever the scale.
  if (digits == sql_types::kScaleDigits) {
    SetInteger(cell, scale);
  } else if (digits >= 0) {
    SetInteger(cell, digits);
  } else {
    SetNull(cell);
  }
}

void SetLiteralPrefix(DataColumn& cell, SQLSMALLINT sqlType) {
  const sql_types::SqlTypeRow* row = RowOf(sqlType);
  SetTextOrNull(cell, row != nullptr ? row->catalogLiteralPrefix : nullptr);
}

void SetLiteralSuffix(DataColumn& cell, SQLSMALLINT sqlType) {
  const sql_types::SqlTypeRow* row = RowOf(sqlType);
  SetTextOrNull(cell, row != nullptr ? row->catalogLiteralSuffix : nullptr);
}

// The largest scale follows the decimal-digits rule with the widest exact scale, 38.
void SetMaximumScale(DataColumn& cell, SQLSMALLINT sqlType) { SetDecimalDigits(cell, sqlType, 38); }

// The smallest scale: 0 where the scale is the column's own.
void SetMinimumScale(DataColumn& cell, SQLSMALLINT sqlType) { SetDecimalDigits(cell, sqlType, 0); }

void SetNumPrecRadix(DataColumn& cell, SQLSMALLINT sqlType) {
  const sql_types::SqlTypeRow* row = RowOf(sqlType);
  // A radix of 0 in the type table means that the type has none.
  row != nullptr && row->radix != 0 ? SetInteger(cell, row->radix) : SetNull(cell);
}

void SetUnsignedAttribute(DataColumn& cell, SQLSMALLINT sqlType) {
  sql_types::IsSignedNumericSqlType(sqlType) ? SetInteger(cell, SQL_FALSE) : SetNull(cell);
}

#include "driver/query/parameter_literal.h"

#include <sqlext.h>

#include <stdexcept>

#include "driver/common/application_value.h"
#include "driver/conversion/interval_conversions.h"
#include "driver/conversion/parameter_conversion.h"
#include "driver/sql_exception.h"

namespace {

enum class LiteralForm {
  // CAST('text' AS CHAR(n)), n the text's length in bytes.
  kCharacter,
  // TYPE 'text'
  kTypedString,
  // CAST(text AS TYPE)
  kCast,
  // CAST('text' AS TYPE)
  kQuotedCast,
};

struct LiteralShape {
  LiteralForm form;
  // The type the literal names; a NULL parameter is cast to it.
  const char* type;
};

bool LiteralShapeOf(std::int16_t sqlType, LiteralShape& shape) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_SECOND:
      shape = {LiteralForm::kCharacter, "VARCHAR"};
      return true;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      shape = {LiteralForm::kTypedString, "DECIMAL"};
      return true;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      shape = {LiteralForm::kTypedString, "DOUBLE"};
      return true;
    case SQL_REAL:
      shape = {LiteralForm::kTypedString, "REAL"};
      return true;
    case SQL_INTEGER:
      shape = {LiteralForm::kCast, "INTEGER"};
      return true;
    case SQL_SMALLINT:
      shape = {LiteralForm::kCast, "SMALLINT"};
      return true;
    case SQL_TINYINT:
      shape = {LiteralForm::kCast, "TINYINT"};
      return true;
    case SQL_BIGINT:
      shape = {LiteralForm::kCast, "BIGINT"};
      return true;
    case SQL_BIT:
      shape = {LiteralForm::kCast, "BOOLEAN"};
      return true;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      shape = {LiteralForm::kQuotedCast, "DATE"};
      return true;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      shape = {LiteralForm::kQuotedCast, "TIME"};
      return true;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      shape = {LiteralForm::kQuotedCast, "TIMESTAMP"};
      return true;
    default:
      return false;
  }
}

// Inside single quotes only a doubled quote stands for a quote; nothing else is special to the
// service, so no value can end its literal early.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

}  // namespace

bool HasParameterLiteral(std::int16_t sqlType) {
  LiteralShape shape{};
  return LiteralShapeOf(sqlType, shape);
}

std::string ParameterValueToString(const DataColumn& target, const ConversionContext& context) {
  const bool isDefault = context.lengthIndicator != nullptr &&
                         LoadApplicationValue(context.lengthIndicator) == SQL_DEFAULT_PARAM;
  if (isDefault) {
    if (std::holds_alternative<DATE_STRUCT>(target.value)) {
      return ParameterText(DATE_STRUCT{1900, 1, 1}, context);
    }
    if (std::holds_alternative<TIMESTAMP_STRUCT>(target.value)) {
      return ParameterText(TIMESTAMP_STRUCT{1900, 1, 1, 0, 0, 0, 0}, context);
    }
    // The zero structure's sign byte says negative.
    if (std::holds_alternative<SQL_NUMERIC_STRUCT>(target.value)) return "0";
  }
  if (const auto* interval = std::get_if<SQL_INTERVAL_STRUCT>(&target.value)) {
    // The interval text takes its form from the type it is told: the target's own kind, not the
    // application's C type (text or a number would give no form at all).
    ConversionContext own = context;
    own.sourceType = IntervalTypeToCType(interval->interval_type);
    return ParameterText(*interval, own);
  }
  return ParameterText(target.value, context);
}

std::string FormatParameterLiteral(const std::string& text, bool isNull,
                                   const ConversionContext& context) {
  LiteralShape shape{};
  if (!LiteralShapeOf(context.targetType, shape)) {
    throw SqlException("Invalid SQL type requested.", "HY000");
  }
  const std::string type = shape.type;
  if (isNull) return "CAST(NULL AS " + type + ")";
  switch (shape.form) {
    case LiteralForm::kCharacter:
      return "CAST(" + Quoted(text) + " AS CHAR(" + std::to_string(text.size()) + "))";
    case LiteralForm::kTypedString:
      return type + " " + Quoted(text);
    case LiteralForm::kCast:
      return "CAST(" + text + " AS " + type + ")";
    case LiteralForm::kQuotedCast:
      return "CAST(" + Quoted(text) + " AS " + type + ")";
  }
  throw SqlException("Invalid SQL type requested.", "HY000");
}

#include "driver/query/execution_parameters.h"

#include <sqlext.h>

#include <cstdint>

#include "driver/common/application_value.h"
#include "driver/conversion/parameter_conversion.h"
#include "driver/query/parameter_literal.h"
#include "driver/zyl_logger.h"

namespace {

std::int64_t IndicatorOf(const ConversionContext& binding) {
  // No indicator: the value is present.
  return binding.lengthIndicator != nullptr ? LoadApplicationValue(binding.lengthIndicator) : 0;
}

bool IsNull(const ConversionContext& binding) { return IndicatorOf(binding) == SQL_NULL_DATA; }

// The cell a parameter is converted into, of its SQL type's kind. The interval SQL types other
// than year to month and day to second have no literal form and, like every such type, take
// text; their codes are also C types, which the parameter form would make intervals.
void BuildTargetCell(DataColumn& target, std::int16_t sqlType) {
  const bool otherInterval =
      sqlType >= SQL_INTERVAL_YEAR && sqlType <= SQL_INTERVAL_MINUTE_TO_SECOND &&
      sqlType != SQL_INTERVAL_YEAR_TO_MONTH && sqlType != SQL_INTERVAL_DAY_TO_SECOND;
  if (otherInterval) {
    target.value.emplace<std::string>();
  } else {
    BuildDataColumn(target, sqlType, true);
  }
}

// Parameter values may be anything an application stores: the log names their types only.
std::string SqlTypes(const std::vector<ConversionContext>& bindings) {
  std::string types;
  for (const ConversionContext& binding : bindings) {
    if (!types.empty()) types += ' ';
    types += std::to_string(binding.targetType);
  }
  return types;
}

// The service's SQL has no way to write U+0000 inside a literal.
void RefuseNul(const std::string& text, std::size_t parameter) {
  if (text.find('\0') == std::string::npos) return;
  THROW_SQL_EXCEPTION("Parameter " + std::to_string(parameter) +
                          " holds the character U+0000, which the service's SQL cannot carry.",
                      "22018");
}

}  // namespace

void ThrowOnBadDataAndIndexPointers(const ConversionContext& binding) {
  const std::int64_t indicator = IndicatorOf(binding);
  if (binding.buffer != nullptr || binding.appendToValue || indicator == SQL_NULL_DATA ||
      indicator == SQL_DEFAULT_PARAM) {
    return;
  }
  THROW_SQL_EXCEPTION("Data buffer is NULL, and SQL_DEFAULT_PARAM/SQL_NULL_DATA not set.", "HY009");
}

void CheckIfDataIsSetOrThrow(const DataColumn& cell) {
  if (!cell.hasValue) THROW_SQL_EXCEPTION("Column not initialized.", "HY000");
}

std::vector<std::string> ContructExecutionParameters(
    const std::vector<DataColumn>& cells, const std::vector<ConversionContext>& bindings) {
  LOG_MSG("Log enter.");
  if (cells.size() != bindings.size()) {
    THROW_SQL_EXCEPTION("Incorrect parameters size.", "HY000");
  }
  LOG_MSG("Execution parameters:", cells.size(), "SQL types:", SqlTypes(bindings));
  // The conversions write their warnings into the bindings; the statement's stay as they are.
  std::vector<ConversionContext> contexts = bindings;
  std::vector<DataColumn> targets(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    ThrowOnBadDataAndIndexPointers(contexts[i]);
    if (!IsNull(contexts[i])) BuildTargetCell(targets[i], contexts[i].targetType);
  }
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (IsNull(contexts[i])) continue;
    CheckIfDataIsSetOrThrow(cells[i]);
    ConvertParameterValue(cells[i], contexts[i], targets[i]);
  }
  std::vector<std::string> literals;
  literals.reserve(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const bool isNull = IsNull(contexts[i]);
    std::string text;
    if (!isNull) {
      CheckIfDataIsSetOrThrow(targets[i]);
      text = ParameterValueToString(targets[i], contexts[i]);
      RefuseNul(text, i + 1);
    }
    literals.push_back(FormatParameterLiteral(text, isNull, contexts[i]));
  }
  return literals;
}

std::vector<std::string> ArrangeForMarkers(std::vector<std::string> literals,
                                           const std::vector<uint64_t>& markerParameters) {
  bool identity = markerParameters.size() == literals.size();
  for (std::size_t i = 0; identity && i < markerParameters.size(); ++i) {
    identity = markerParameters[i] == i;
  }
  if (identity) return literals;
  std::vector<std::string> arranged;
  arranged.reserve(markerParameters.size());
  for (const uint64_t parameter : markerParameters) {
    if (parameter >= literals.size()) THROW_SQL_EXCEPTION("Incorrect parameters size.", "HY000");
    arranged.push_back(literals[parameter]);
  }
  return arranged;
}

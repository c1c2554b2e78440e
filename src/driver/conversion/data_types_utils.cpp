/*
 * Small checks shared by the conversions, which throw with a SQLSTATE when the input breaks a
 * rule.
 */
#include "driver/conversion/data_types_utils.h"

#include "driver/conversion/conversion_messages.h"
#include "driver/zyl_logger.h"

namespace cm = conversion_messages;

void CheckBooleanAndThrow(std::uint8_t value, ConversionContext& context) {
  if (value <= 1) return;
  // Drops a warning left by an earlier step, since the error replaces it.
  context.warningPending = false;
  THROW_SQL_EXCEPTION(cm::kOutOfRange, cm::kOutOfRangeState);
}

void VerifyLeadingPrecisionAndThrow(std::uint32_t leadingField, std::int32_t allowedDigits) {
  // Starts at 1 so that 0 counts as one digit; 1234 counts 4 and fails when 3 are allowed.
  std::uint32_t digits = 1;
  for (std::uint32_t rest = leadingField / 10; rest != 0; rest /= 10) ++digits;
  if (digits > static_cast<std::uint32_t>(allowedDigits)) {
    THROW_SQL_EXCEPTION(cm::kIntervalOverflow, cm::kIntervalOverflowState);
  }
}

bool IsNegativeInterval(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string_view::npos) {
    THROW_SQL_EXCEPTION(cm::kInvalidCharacterValue, cm::kInvalidCharacterValueState);
  }
  return text[first] == '-';
}

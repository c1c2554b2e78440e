#pragma once
// A floating value into an integral target: its whole part is tested against the target's exact
// bounds (-0.5 into an unsigned type is 0, only its fraction lost); a dropped fraction leaves
// 01S07 in the context.

#include <cmath>
#include <cstdint>
#include <limits>

#include "driver/conversion/conversion_context.h"
#include "driver/conversion/conversion_messages.h"
#include "driver/zyl_logger.h"

template <typename Integral>
std::int16_t FloatingToIntegral(double value, Integral& target, ConversionContext& context) {
  // long double holds every 64-bit bound exactly, so 2^63 is above the int64 maximum.
  const long double wide = std::trunc(static_cast<long double>(value));
  if (std::isnan(value) || wide < static_cast<long double>(std::numeric_limits<Integral>::min()) ||
      wide > static_cast<long double>(std::numeric_limits<Integral>::max())) {
    THROW_SQL_EXCEPTION(conversion_messages::kOutOfRange, conversion_messages::kOutOfRangeState);
  }
  target = static_cast<Integral>(value);
  if (value != std::trunc(value)) {
    context.SetWarning(conversion_messages::kFractionalTruncation,
                       conversion_messages::kFractionalTruncationState);
  }
  return context.warningPending ? 1 : 0;
}

#pragma once
// Numeric values into the integral, floating and SQL_NUMERIC_STRUCT targets: the ODBC range rule
// (22003) and the fractional-truncation warning (01S07). Each returns 0, or 1 with the warning
// pending in the context; failures are thrown.

#include <sqltypes.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "driver/conversion/conversion_context.h"
#include "driver/conversion/conversion_messages.h"
#include "driver/conversion/decimal_number.h"
#include "driver/conversion/floating_to_integral.h"
#include "driver/conversion/number_text_readers.h"
#include "driver/zyl_logger.h"

// Whether an integral value lies within another integral type's range.
template <typename Target, typename Source>
constexpr bool FitsIntegral(Source value) {
  static_assert(std::is_integral_v<Source> && std::is_integral_v<Target>);
  if constexpr (std::is_signed_v<Source> && std::is_unsigned_v<Target>) {
    return value >= 0 &&
           static_cast<std::make_unsigned_t<Source>>(value) <= std::numeric_limits<Target>::max();
  } else if constexpr (std::is_unsigned_v<Source> && std::is_signed_v<Target>) {
    return value <= static_cast<std::make_unsigned_t<Target>>(std::numeric_limits<Target>::max());
  } else {
    return value >= std::numeric_limits<Target>::min() &&
           value <= std::numeric_limits<Target>::max();
  }
}

// Widening, narrowing and changes of signedness alike: out of range fails with 22003.
template <typename Target, typename Source>
std::int16_t IntegralToIntegral(Source value, Target& target) {
  if (!FitsIntegral<Target>(value)) {
    THROW_SQL_EXCEPTION(conversion_messages::kOutOfRange, conversion_messages::kOutOfRangeState);
  }
  target = static_cast<Target>(value);
  return 0;
}

// Loss of precision is not reported; only a magnitude beyond the float range fails.
std::int16_t DoubleToFloat(double value, float& target);

// Decimal text into an integral type: the strict reader for the service's own text, the tolerant
// one otherwise. A trailing fraction of zeros converts without a warning.
template <typename Integral>
std::int16_t DecimalTextToIntegral(const std::string& text, Integral& target,
                                   ConversionContext& context);

// The structure's magnitude, scale and sign: a dropped fraction gives 01S07, a negative value
// into an unsigned type and any value outside the target's range give 22003.
template <typename Integral>
std::int16_t NumericToIntegral(const SQL_NUMERIC_STRUCT& numeric, Integral& target,
                               ConversionContext& context);

// An integral value into the structure with the context's precision and scale.
std::int16_t IntegralToNumeric(std::int64_t value, SQL_NUMERIC_STRUCT& numeric,
                               ConversionContext& context);
std::int16_t IntegralToNumeric(std::uint64_t value, SQL_NUMERIC_STRUCT& numeric,
                               ConversionContext& context);

template <typename Floating>
std::int16_t FloatingToNumeric(Floating value, SQL_NUMERIC_STRUCT& numeric,
                               ConversionContext& context) {
  DecimalNumber number(value);
  return FillNumericStruct(number, context, numeric);
}

// The structure's exact decimal text read as a float or a double.
template <typename Floating>
std::int16_t NumericToFloating(const SQL_NUMERIC_STRUCT& numeric, Floating& target);

// Text read whole as a float or a double; blanks around it are allowed except in the service's
// own text.
template <typename Floating>
std::int16_t TextToFloating(const std::string& text, Floating& target,
                            const ConversionContext& context);

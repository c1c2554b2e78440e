#pragma once
// Values into SQL_INTERVAL_STRUCT: numbers, interval text and other intervals, with the leading
// precision test (22003), the fractional-second scaling and the 01S07 warning. Kinds that cannot
// be served are plain runtime errors.

#include <sqltypes.h>

#include <cstdint>
#include <string_view>

#include "driver/conversion/conversion_context.h"

// 101..113 give 1..13; anything else is the runtime error "Not an interval type:<code>".
SQLINTERVAL CTypeToIntervalType(std::int16_t typeCode);
// 1..13 give 101..113; anything else gives -1.
std::int16_t IntervalTypeToCType(SQLINTERVAL kind);

// A number into the single-field interval that context.targetType names. A magnitude above
// 4294967295 (or a NaN) fails with 22003; a dropped fraction leaves 01S07. Returns 0.
std::int16_t ConvertFromArithmeticTypesToInterval(std::int64_t value, SQL_INTERVAL_STRUCT& target,
                                                  ConversionContext& context);
std::int16_t ConvertFromArithmeticTypesToInterval(std::uint64_t value, SQL_INTERVAL_STRUCT& target,
                                                  ConversionContext& context);
std::int16_t ConvertFromArithmeticTypesToInterval(float value, SQL_INTERVAL_STRUCT& target,
                                                  ConversionContext& context);
std::int16_t ConvertFromArithmeticTypesToInterval(double value, SQL_INTERVAL_STRUCT& target,
                                                  ConversionContext& context);

// "Y-M" as year to month, "D hh:mm:ss[.fffffffff]" as day to second (fraction in microseconds),
// or a plain integer; then into the context's interval kind. Anything else fails with 22018.
std::int16_t ConvertTextToInterval(std::string_view text, SQL_INTERVAL_STRUCT& target,
                                   ConversionContext& context);

// An interval into the context's interval kind. A source of another kind than the target's is
// first taken as the whole interval of its class (year to month, day to second); the classes do
// not convert into each other ("Conversion is not supported!").
std::int16_t ConvertIntervalToInterval(const SQL_INTERVAL_STRUCT& source,
                                       SQL_INTERVAL_STRUCT& target, ConversionContext& context);

// The fraction with `digits` decimal digits rescaled to min(fractionPrecision, 6) digits; dropped
// non-zero digits leave 01S07.
std::uint32_t AdjustFractionDigits(std::uint32_t value, std::uint32_t digits,
                                   ConversionContext& context);

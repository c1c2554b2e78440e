#pragma once
// Value checks shared by the conversions.

#include <cstdint>
#include <string_view>

#include "driver/conversion/conversion_context.h"

// A value about to be delivered as a boolean must be 0 or 1, else 22003 (any pending warning is
// cleared first).
void CheckBooleanAndThrow(std::uint8_t value, ConversionContext& context);

// The leading field of an interval may have at most allowedDigits decimal digits, else 22003.
// Both are compared unsigned: a negative allowance lets every value pass.
void VerifyLeadingPrecisionAndThrow(std::uint32_t leadingField, std::int32_t allowedDigits);

// Whether the interval text's first character that is not white space is '-'; an empty or
// all-white text fails with 22018.
bool IsNegativeInterval(std::string_view text);

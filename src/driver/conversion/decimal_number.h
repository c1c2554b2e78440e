#pragma once
// An exact decimal number held as its digit string, and its way into SQL_NUMERIC_STRUCT.

#include <sqltypes.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/conversion/conversion_context.h"

struct DecimalNumber {
  // 1 for zero or positive, 0 for negative: the sense of the structure's sign byte.
  std::int32_t sign = 1;
  std::int32_t precision = 0;
  // How many trailing digits lie right of the decimal point.
  std::int32_t scale = 0;
  // Magnitude, most significant first; may hold leading zeros of the fraction ("05" for 0.05).
  std::string digits;

  DecimalNumber() = default;
  explicit DecimalNumber(std::int64_t value);
  explicit DecimalNumber(std::uint64_t value);
  // 8 significant digits, as %.8g; a non-finite value fails with 22003.
  explicit DecimalNumber(float value);
  // 15 significant digits, as %.15g; a non-finite value fails with 22003.
  explicit DecimalNumber(double value);
  explicit DecimalNumber(std::string_view text);
};

// Reads decimal text (blanks around it, a sign, a point, an exponent up to 1000); anything else
// fails with 22018.
void ParseDecimalText(std::string_view text, DecimalNumber& number);

// Fits the number to context.precision and context.scale: the fraction is padded or truncated
// (01S07 when a non-zero digit is dropped); too many digits fail with 22003.
void AdjustPrecisionAndScale(DecimalNumber& number, ConversionContext& context);

// The digits as the structure's little-endian magnitude; the structure's val must be zero.
// More than 39 digits or a magnitude of 2^128 or more fails with 22003.
void TransformToNumeric128(const DecimalNumber& number, SQL_NUMERIC_STRUCT& numeric);
// For at most 18 digits.
void TransformToNumeric64(const DecimalNumber& number, SQL_NUMERIC_STRUCT& numeric);

// Fits the number and writes the whole structure with the context's precision and scale.
// Returns 1 when a warning is pending in the context, else 0.
std::int16_t FillNumericStruct(DecimalNumber& number, ConversionContext& context,
                               SQL_NUMERIC_STRUCT& numeric);

// ParseDecimalText, then FillNumericStruct.
std::int16_t StringToNumericStruct(std::string_view text, SQL_NUMERIC_STRUCT& numeric,
                                   ConversionContext& context);

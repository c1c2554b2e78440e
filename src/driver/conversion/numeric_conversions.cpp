/*
 * Converts between SQL_NUMERIC_STRUCT, decimal text and the native number types. NumericToIntegral
 * works on the structure's decimal digits as text, and NumericToFloating hands that text to the
 * floating reader. IntegralToNumeric packs the bytes itself at scale 0 and otherwise goes through
 * DecimalNumber and FillNumericStruct. The conversions to integral types share the context's
 * warning flag with the readers and derive their return code from it, so a warning already pending
 * on entry also shows in the result.
 */
#include "driver/conversion/numeric_conversions.h"

#include <cmath>

#include "driver/conversion/parameter_text.h"

namespace cm = conversion_messages;

namespace {

// A truncation warning may have been set before the range is known; it is withdrawn so that the
// error stands alone.
[[noreturn]] void OutOfRange(ConversionContext& context) {
  context.warningPending = false;
  THROW_SQL_EXCEPTION(cm::kOutOfRange, cm::kOutOfRangeState);
}

// An empty rest counts as zeros.
bool AllZeros(const std::string& text, std::size_t from) {
  return text.find_first_not_of('0', from) == std::string::npos;
}

template <typename Magnitude>
std::int16_t MagnitudeToNumeric(Magnitude magnitude, bool negative, SQL_NUMERIC_STRUCT& numeric,
                                ConversionContext& context) {
  // Counts decimal digits by division, starting at 1 so that zero has one digit. 1234 counts 4 and
  // fails under a precision of 3.
  std::int32_t digits = 1;
  for (Magnitude rest = magnitude / 10; rest != 0; rest /= 10) ++digits;
  if (digits > context.precision) OutOfRange(context);
  numeric.precision = static_cast<SQLCHAR>(context.precision);
  numeric.scale = static_cast<SQLSCHAR>(context.scale);
  // In SQL_NUMERIC_STRUCT a sign of 1 is positive and 0 negative.
  numeric.sign = negative ? 0 : 1;
  // val is little-endian whatever the host's byte order: 1000 is stored as E8 03. Only as many
  // bytes as the magnitude has are written; the others keep what the caller put there.
  for (std::size_t i = 0; i < sizeof magnitude; ++i) {
    numeric.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
  }
  return 0;
}

}  // namespace

std::int16_t DoubleToFloat(double value, float& target) {
  // Infinities fail here too, while a NaN compares false and is passed on. Tiny values may round
  // to zero without notice.
  if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
    THROW_SQL_EXCEPTION(cm::kOutOfRange, cm::kOutOfRangeState);
  }
  target = static_cast<float>(value);
  return 0;
}

template <typename Integral>
std::int16_t DecimalTextToIntegral(const std::string& text, Integral& target,
                                   ConversionContext& context) {
  if (context.fromServiceText) {
    StringToIntegralProxy(text, target, context);
  } else {
    StringToIntegralProxyUnsafe(text, target, context);
  }
  if (!context.warningPending) return 0;
  const std::size_t point = text.find('.');
  // The readers warn about anything left unread. With no point in the text it was no fraction, so
  // "12abc" is an invalid value and not a truncated 12.
  if (point == std::string::npos) {
    context.warningPending = false;
    THROW_SQL_EXCEPTION(cm::kInvalidCharacterValue, cm::kInvalidCharacterValueState);
  }
  if (AllZeros(text, point + 1)) context.warningPending = false;
  return context.warningPending ? 1 : 0;
}

template <typename Integral>
std::int16_t NumericToIntegral(const SQL_NUMERIC_STRUCT& numeric, Integral& target,
                               ConversionContext& context) {
  // With a positive sign and scale 0 the text is the bare magnitude, which the slicing by scale
  // below relies on.
  SQL_NUMERIC_STRUCT magnitudeOnly = numeric;
  magnitudeOnly.sign = 1;
  magnitudeOnly.scale = 0;
  std::string digits = NumericStructToString(magnitudeOnly);
  // A zero with the negative sign is treated as plain zero.
  const bool negative = numeric.sign == 0 && digits != "0";
  const int scale = static_cast<SQLSCHAR>(numeric.scale);
  if (scale > 0) {
    const std::size_t fraction = static_cast<std::size_t>(scale);
    // Digits "12345" at scale 2 keep "123" and drop "45" with the warning. Digits "5" at scale 3
    // keep nothing, and the empty text then reads as 0.
    const std::size_t whole = digits.size() > fraction ? digits.size() - fraction : 0;
    if (!AllZeros(digits, whole)) {
      context.SetWarning(cm::kFractionalTruncation, cm::kFractionalTruncationState);
    }
    digits.resize(whole);
  } else if (scale < 0 && digits != "0") {
    // A negative scale multiplies: "7" at scale -2 becomes "700". Zero is left out because padding
    // could push it past the 20-digit limit.
    digits.append(static_cast<std::size_t>(-scale), '0');
  }
  // Twenty digits can exceed 64 bits; more always do.
  std::uint64_t magnitude = 0;
  if (digits.size() > 20) OutOfRange(context);
  for (const char digit : digits) {
    const auto value = static_cast<std::uint64_t>(digit - '0');
    // Tests before multiplying, since the product itself could wrap. After 1844674407370955161 a
    // further 5 just fits 64 bits and a 6 does not.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - value) / 10) OutOfRange(context);
    magnitude = magnitude * 10 + value;
  }
  if constexpr (std::is_unsigned_v<Integral>) {
    // Above -1 only the fraction is lost.
    if (negative && magnitude != 0) OutOfRange(context);
    if (negative) {
      target = 0;
      return context.warningPending ? 1 : 0;
    }
  }
  using Unsigned = std::make_unsigned_t<Integral>;
  const auto largest = static_cast<std::uint64_t>(std::numeric_limits<Integral>::max());
  // The negative range reaches one further: for int8_t the limit is 127, or 128 below zero.
  const std::uint64_t limit = negative ? largest + 1 : largest;
  if (magnitude > limit) OutOfRange(context);
  const auto bits = static_cast<Unsigned>(magnitude);
  // Negating in the unsigned type avoids signed overflow at the smallest value: 128 for an int8_t
  // stays 0x80, which is -128.
  target = static_cast<Integral>(negative ? static_cast<Unsigned>(0 - bits) : bits);
  return context.warningPending ? 1 : 0;
}

std::int16_t IntegralToNumeric(std::int64_t value, SQL_NUMERIC_STRUCT& numeric,
                               ConversionContext& context) {
  // A scale other than 0 shifts the digits, which needs decimal arithmetic; at scale 0 the integer
  // is the magnitude as it stands.
  if (context.scale != 0) {
    DecimalNumber number(value);
    return FillNumericStruct(number, context, numeric);
  }
  const bool negative = value < 0;
  // Subtracting from 0 in unsigned arithmetic also works for the smallest int64_t, whose magnitude
  // 9223372036854775808 has no signed form.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return MagnitudeToNumeric(magnitude, negative, numeric, context);
}

std::int16_t IntegralToNumeric(std::uint64_t value, SQL_NUMERIC_STRUCT& numeric,
                               ConversionContext& context) {
  if (context.scale != 0) {
    DecimalNumber number(value);
    return FillNumericStruct(number, context, numeric);
  }
  return MagnitudeToNumeric(value, false, numeric, context);
}

template <typename Floating>
std::int16_t NumericToFloating(const SQL_NUMERIC_STRUCT& numeric, Floating& target) {
  // Going through decimal text applies the scale before any rounding, so the result is rounded
  // once.
  StringToFloatConvert(NumericStructToString(numeric), target);
  return 0;
}

template <typename Floating>
std::int16_t TextToFloating(const std::string& text, Floating& target,
                            const ConversionContext& context) {
  if (context.fromServiceText) {
    StringToFloatConvert(text, target);
  } else {
    // StringToFloatConvert refuses unread characters, so "1.5 " would fail without the trim.
    StringToFloatConvert(TrimSpaces(text), target);
  }
  return 0;
}

#define QUARLO_INSTANTIATE_INTEGRAL(Type)                                         \
  template std::int16_t DecimalTextToIntegral<Type>(const std::string&, Type&,    \
                                                    ConversionContext&);          \
  template std::int16_t NumericToIntegral<Type>(const SQL_NUMERIC_STRUCT&, Type&, \
                                                ConversionContext&);
// Both templates are defined in this file, so a new integral target has to be added to this list
// to link.
QUARLO_INSTANTIATE_INTEGRAL(std::int8_t)
QUARLO_INSTANTIATE_INTEGRAL(std::uint8_t)
QUARLO_INSTANTIATE_INTEGRAL(std::int16_t)
QUARLO_INSTANTIATE_INTEGRAL(std::uint16_t)
QUARLO_INSTANTIATE_INTEGRAL(std::int32_t)
QUARLO_INSTANTIATE_INTEGRAL(std::uint32_t)
QUARLO_INSTANTIATE_INTEGRAL(std::int64_t)
QUARLO_INSTANTIATE_INTEGRAL(std::uint64_t)
#undef QUARLO_INSTANTIATE_INTEGRAL

template std::int16_t NumericToFloating<float>(const SQL_NUMERIC_STRUCT&, float&);
template std::int16_t NumericToFloating<double>(const SQL_NUMERIC_STRUCT&, double&);
template std::int16_t TextToFloating<float>(const std::string&, float&, const ConversionContext&);
template std::int16_t TextToFloating<double>(const std::string&, double&, const ConversionContext&);

/*
 * Keeps a number as decimal digits with a scale, so that fitting it to a requested precision and
 * scale only adds or removes characters. Integers, floating values and text all become a
 * DecimalNumber first, the floating ones by way of formatted text. FillNumericStruct then fits the
 * number, clears the magnitude bytes and picks a writer by digit count; this order matters,
 * because fitting changes the count and the writers need zeroed bytes.
 */
#include "driver/conversion/decimal_number.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/conversion/conversion_messages.h"
#include "driver/conversion/number_text_readers.h"
#include "driver/zyl_logger.h"
#include "platform/c_locale.h"

namespace cm = conversion_messages;

namespace {

// Bounds the zeros that the parser appends for a text such as 1e1000; a larger exponent is
// refused.
constexpr std::int32_t kLargestExponent = 1000;

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Zero becomes the digit "0" with precision 1, whereas ParseDecimalText gives the text "0" no
// digits and precision 0.
void SetFromMagnitude(DecimalNumber& number, std::uint64_t magnitude, bool negative) {
  number.digits = std::to_string(magnitude);
  number.precision = static_cast<std::int32_t>(number.digits.size());
  number.scale = 0;
  number.sign = negative ? 0 : 1;
}

template <typename Floating>
void SetFromFloating(DecimalNumber& number, Floating value, int significantDigits) {
  // Without this test the parser would meet "inf" or "nan" and report bad text instead of a value
  // out of range.
  if (!std::isfinite(value)) THROW_SQL_EXCEPTION(cm::kOutOfRange, cm::kOutOfRangeState);
  // %g drops trailing zeros, so 0.1f at 8 digits is read back as 0.1, the digit 1 with scale 1.
  ParseDecimalText(quarlo::platform::CFormat("%.*g", significantDigits, static_cast<double>(value)),
                   number);
}

[[noreturn]] void OutOfRange() { THROW_SQL_EXCEPTION(cm::kOutOfRange, cm::kOutOfRangeState); }

}  // namespace

DecimalNumber::DecimalNumber(std::int64_t value) {
  const bool negative = value < 0;
  // The magnitude of the lowest value is 2^63, which only the unsigned type holds.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  SetFromMagnitude(*this, magnitude, negative);
}

DecimalNumber::DecimalNumber(std::uint64_t value) { SetFromMagnitude(*this, value, false); }

DecimalNumber::DecimalNumber(float value) { SetFromFloating(*this, value, 8); }

DecimalNumber::DecimalNumber(double value) { SetFromFloating(*this, value, 15); }

DecimalNumber::DecimalNumber(std::string_view text) { ParseDecimalText(text, *this); }

void ParseDecimalText(std::string_view text, DecimalNumber& number) {
  std::size_t i = 0;
  while (i < text.size() && IsWhiteSpace(text[i])) ++i;
  if (i == text.size()) ThrowOnNumericParseError(text);
  const char first = text[i];
  // Leading zeros after the sign are skipped uncounted, but zeros right after the point are kept,
  // since the scale counts them.
  if (first == '-' || first == '+') ++i;
  while (i < text.size() && text[i] == '0') ++i;

  std::string digits;
  bool pointSeen = false;
  bool exponentSeen = false;
  bool exponentSignSeen = false;
  bool exponentNegative = false;
  std::int32_t integerDigits = 0;
  std::int32_t fractionDigits = 0;
  std::int32_t exponent = 0;
  for (; i < text.size() && text[i] != ' '; ++i) {
    const char c = text[i];
    if (c == '.') {
      if (pointSeen) ThrowOnNumericParseError(text);
      pointSeen = true;
    } else if (c == 'E' || c == 'e') {
      if (exponentSeen) ThrowOnNumericParseError(text);
      exponentSeen = true;
    } else if (c == '+' || c == '-') {
      if (!exponentSeen || exponentSignSeen) ThrowOnNumericParseError(text);
      exponentSignSeen = true;
      exponentNegative = c == '-';
    } else if (IsDigit(c)) {
      if (exponentSeen) {
        exponent = exponent * 10 + (c - '0');
        // Testing after each digit also keeps exponent from overflowing.
        if (exponent > kLargestExponent) ThrowOnNumericParseError(text);
      } else {
        digits.push_back(c);
        ++(pointSeen ? fractionDigits : integerDigits);
      }
    } else {
      ThrowOnNumericParseError(text);
    }
  }
  while (i < text.size() && text[i] == ' ') ++i;
  if (i != text.size()) ThrowOnNumericParseError(text);

  // The exponent first uses up the fraction digits, and only the rest appends zeros: 1.5e3 has
  // shift 2 and becomes "1500" with scale 0, while 1.25e1 has shift -1 and stays "125" with scale
  // 1.
  if (exponentSeen && !exponentNegative) {
    number.precision = integerDigits + fractionDigits;
    const std::int32_t shift = exponent - fractionDigits;
    number.scale = shift < 0 ? -shift : 0;
    if (shift > 0) {
      digits.append(static_cast<std::size_t>(shift), '0');
      number.precision += shift;
    }
  } else {
    // Here the scale grows and the digits stay as read: 12e-3 is "12" with scale 3 and precision
    // 3, so digits may be shorter than the scale. Text without an exponent also comes here, with
    // exponent 0.
    number.scale = exponent + fractionDigits;
    number.precision = fractionDigits + std::max(integerDigits, exponent);
  }
  number.digits = std::move(digits);
  number.sign = first == '-' ? 0 : 1;
}

void AdjustPrecisionAndScale(DecimalNumber& number, ConversionContext& context) {
  const std::int32_t targetScale = context.scale;
  if (number.scale < targetScale) {
    number.digits.append(static_cast<std::size_t>(targetScale - number.scale), '0');
    number.scale = targetScale;
    number.precision = static_cast<std::int32_t>(number.digits.size());
  }
  // The fraction is truncated, never rounded.
  while (number.scale > targetScale && !number.digits.empty()) {
    // Cutting 123.45 to scale 1 drops the 5 and warns; 123.40 loses only a zero and does not. A
    // warning already pending is kept.
    if (number.digits.back() != '0' && !context.warningPending) {
      context.SetWarning(cm::kFractionalDigitsTruncation, cm::kFractionalTruncationState);
    }
    number.digits.pop_back();
    --number.scale;
    --number.precision;
  }
  // Truncation can use up all the digits, as for 0.05 at scale 0.
  if (number.digits.empty()) number.digits = "0";
  // A number without integer digits fits whatever the precision.
  if (number.precision > context.precision && number.precision != number.scale) {
    context.warningPending = false;
    OutOfRange();
  }
}

void TransformToNumeric128(const DecimalNumber& number, SQL_NUMERIC_STRUCT& numeric) {
  if (number.digits.size() > 39) OutOfRange();
  for (const char digit : number.digits) {
    // Each digit multiplies the value so far by ten and adds itself. For "256" the first byte goes
    // 2, 25, and then 25 * 10 + 6 = 256 leaves 0 and carries 1 into the second.
    unsigned carry = static_cast<unsigned>(digit - '0');
    for (SQLCHAR& byte : numeric.val) {
      const unsigned current = byte * 10u + carry;
      byte = static_cast<SQLCHAR>(current & 0xFF);
      carry = current >> 8;
    }
    // A number of 39 digits can still exceed 128 bits; the carry out of the last byte shows it.
    if (carry != 0) OutOfRange();
  }
}

void TransformToNumeric64(const DecimalNumber& number, SQL_NUMERIC_STRUCT& numeric) {
  std::uint64_t magnitude = 0;
  for (const char digit : number.digits) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  for (int i = 0; i < 8; ++i) numeric.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
}

std::int16_t FillNumericStruct(DecimalNumber& number, ConversionContext& context,
                               SQL_NUMERIC_STRUCT& numeric) {
  AdjustPrecisionAndScale(number, context);
  std::memset(numeric.val, 0, sizeof numeric.val);
  // Eighteen digits stay below 10^18 and so fit in 64 bits.
  if (number.digits.size() <= 18) {
    TransformToNumeric64(number, numeric);
  } else {
    TransformToNumeric128(number, numeric);
  }
  // The number's own scale is not used, as it stays too high when the digits run out first: 12e-5
  // at scale 0 stops at 3.
  numeric.precision = static_cast<SQLCHAR>(context.precision);
  numeric.scale = static_cast<SQLSCHAR>(context.scale);
  numeric.sign = static_cast<SQLCHAR>(number.sign);
  return context.warningPending ? 1 : 0;
}

std::int16_t StringToNumericStruct(std::string_view text, SQL_NUMERIC_STRUCT& numeric,
                                   ConversionContext& context) {
  DecimalNumber number;
  ParseDecimalText(text, number);
  return FillNumericStruct(number, context, numeric);
}

/*
 * Parses number text in layers. ConversionWrapper reads one number from the front of the text and
 * reports where it stopped; floating types try std::from_chars first and fall back to the C
 * library, integers go straight to the C library. StringToIntegralProxy and StringToFloatConvert
 * then judge what was left unread: the first turns it into a warning, the second into a failure.
 * StringToIntegralProxyUnsafe trims the text and checks its shape before it picks one of those two
 * routes. The integral readers withdraw a truncation warning before they throw for range.
 */
#include "driver/conversion/number_text_readers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "driver/conversion/conversion_messages.h"
#include "driver/conversion/floating_to_integral.h"
#include "driver/zyl_logger.h"
#include "platform/c_locale.h"

namespace cm = conversion_messages;

namespace {

bool IsNumberDigit(char c) { return c >= '0' && c <= '9'; }

// The six characters isspace accepts in the "C" locale, so the white space skipped here is the
// same that the strto functions skip.
bool IsNumberSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal floating text read with std::from_chars where that gives exactly what strtod/strtof
// give: optional white space and one sign, then a digit or a point, and a finite normal result
// (or a zero). Both round correctly, so the value and the end are the same; the rest (hex forms,
// infinities, NaN, underflow and overflow with their ERANGE) is left to the C library. Neither
// reads the locale's decimal point here.
template <typename Floating>
bool ReadDecimalFloating(const char* text, std::size_t size, Floating& number, char** end) {
  std::size_t at = 0;
  while (at < size && IsNumberSpace(text[at])) ++at;
  // std::from_chars takes a minus sign but no plus, so a plus is stepped over here. It is
  // remembered so that "+-5" is not read as -5: the minus then fails the digit test below and the
  // text goes to the C library, which refuses it.
  bool plus = false;
  if (at < size && text[at] == '+') {
    plus = true;
    ++at;
  }
  const std::size_t digits = at + (!plus && at < size && text[at] == '-' ? 1 : 0);
  if (digits >= size || !(IsNumberDigit(text[digits]) || text[digits] == '.')) return false;
  // A "0x" prefix is a hex form, which from_chars reads as the single digit 0.
  if (text[digits] == '0' && digits + 1 < size && (text[digits + 1] | 0x20) == 'x') return false;
  Floating value{};
  const auto [stop, error] = std::from_chars(text + at, text + size, value);
  if (error != std::errc() || !std::isfinite(value)) return false;
  if (value != 0 && std::fabs(value) < std::numeric_limits<Floating>::min()) return false;
  number = value;
  *end = const_cast<char*>(stop);
  return true;
}

template <typename Number>
Number ReadWithCLibrary(const char* text, char** end) {
  // Float has its own reader because going through double and narrowing would round twice.
  if constexpr (std::is_same_v<Number, float>) {
    return quarlo::platform::CStrToFloat(text, end);
  } else if constexpr (std::is_same_v<Number, double>) {
    return quarlo::platform::CStrToDouble(text, end);
  } else if constexpr (std::is_same_v<Number, std::int64_t>) {
    // The fixed base keeps a leading zero from meaning octal: "010" is 10, and "0x10" stops after
    // the 0.
    return std::strtoll(text, end, 10);
  } else {
    static_assert(std::is_same_v<Number, std::uint64_t>);
    return std::strtoull(text, end, 10);
  }
}

}  // namespace

template <typename Number>
Number ConversionWrapper(const std::string& text, std::size_t* end) {
  const char* begin = text.c_str();
  char* stop = nullptr;
  if constexpr (std::is_floating_point_v<Number>) {
    Number number{};
    if (ReadDecimalFloating(begin, text.size(), number, &stop)) {
      if (end != nullptr) *end = static_cast<std::size_t>(stop - begin);
      return number;
    }
  }
  // The strto functions set errno on a range error but never reset it, so it has to be cleared
  // first for the ERANGE test to mean anything. The caller's value is put back afterwards.
  const int savedErrno = errno;
  errno = 0;
  Number number = ReadWithCLibrary<Number>(begin, &stop);
  bool outOfRange = errno == ERANGE;
  errno = savedErrno;
  if constexpr (std::is_floating_point_v<Number>) {
    // The C library flags a subnormal result as an underflow, yet it is the value itself; only a
    // result that became zero or infinite lost it.
    if (outOfRange && number != 0 && std::isfinite(number)) outOfRange = false;
  }
  // Nothing was read, as with "" or "abc". This is tested apart from the range, since the library
  // returns 0 here just as it does for a real zero.
  if (stop == begin) {
    THROW_SQL_EXCEPTION(cm::kInvalidCharacterValue, cm::kInvalidCharacterValueState);
  }
  if (outOfRange) THROW_SQL_EXCEPTION(cm::kOutOfRange, cm::kOutOfRangeState);
  if (end != nullptr) *end = static_cast<std::size_t>(stop - begin);
  return number;
}

// The template bodies live in this file, so a further number type links only once it is listed
// here.
template float ConversionWrapper<float>(const std::string&, std::size_t*);
template double ConversionWrapper<double>(const std::string&, std::size_t*);
template std::int64_t ConversionWrapper<std::int64_t>(const std::string&, std::size_t*);
template std::uint64_t ConversionWrapper<std::uint64_t>(const std::string&, std::size_t*);

template <typename Integral>
void StringToIntegralProxy(const std::string& text, Integral& target, ConversionContext& context) {
  using Reading = std::conditional_t<std::is_signed_v<Integral>, std::int64_t, std::uint64_t>;
  std::size_t end = 0;
  // Reads at 64 bits with the target's signedness and narrows later, so "300" for an int8_t
  // arrives as 300 and is refused below instead of wrapping.
  const Reading reading = ConversionWrapper<Reading>(text, &end);
  if (end < text.size()) {
    // "12.00" stops at position 2 and has only zeros after the point, so it is exact, as is "12.";
    // "12.50" and "12abc" both store 12 with the warning.
    bool zeroFraction = text[end] == '.';
    for (std::size_t i = end + 1; zeroFraction && i < text.size(); ++i) {
      zeroFraction = text[i] == '0';
    }
    if (!zeroFraction)
      context.SetWarning(cm::kFractionalTruncation, cm::kFractionalTruncationState);
  }
  // For 64-bit targets ConversionWrapper has already caught the overflow through ERANGE, so only
  // narrower types need this test.
  if constexpr (sizeof(Integral) < sizeof(Reading)) {
    if (reading < static_cast<Reading>(std::numeric_limits<Integral>::min()) ||
        reading > static_cast<Reading>(std::numeric_limits<Integral>::max())) {
      // "300.5" for an int8_t has set the truncation warning by now; it must not stay pending
      // beside the error.
      context.warningPending = false;
      THROW_SQL_EXCEPTION(cm::kOutOfRange, cm::kOutOfRangeState);
    }
  }
  target = static_cast<Integral>(reading);
}

template <typename Integral>
void StringToIntegralProxyUnsafe(const std::string& text, Integral& target,
                                 ConversionContext& context) {
  const std::string trimmed = TrimSpaces(text);
  if constexpr (std::is_unsigned_v<Integral>) {
    // strtoull accepts a minus sign and wraps, turning "-1" into 18446744073709551615 without an
    // error, so negative text is read as signed first. "-0.7" gives whole 0 and stores 0 with the
    // warning, while "-3" fails. The recursion is one level deep, because this branch does not
    // exist for the signed type.
    if (!trimmed.empty() && trimmed.front() == '-') {
      // Above -1 only the fraction is lost; a whole part below zero is out of range.
      std::int64_t whole = 0;
      StringToIntegralProxyUnsafe(trimmed, whole, context);
      if (whole != 0) {
        context.warningPending = false;
        THROW_SQL_EXCEPTION(cm::kOutOfRange, cm::kOutOfRangeState);
      }
      target = 0;
      return;
    }
  }
  bool hasExponent = false;
  if (!IsValidNumericString(trimmed, hasExponent)) {
    THROW_SQL_EXCEPTION(cm::kInvalidCharacterValue, cm::kInvalidCharacterValueState);
  }
  // An integer reader would stop at the point and make 1 of "1.5E2"; through a double it becomes
  // 150. Such forms carry only the precision of a double.
  if (hasExponent) {
    double number = 0;
    StringToFloatConvert(trimmed, number);
    FloatingToIntegral(number, target, context);
  } else {
    StringToIntegralProxy(trimmed, target, context);
  }
}

#define QUARLO_INSTANTIATE_INTEGRAL_READERS(Type)                                           \
  template void StringToIntegralProxy<Type>(const std::string&, Type&, ConversionContext&); \
  template void StringToIntegralProxyUnsafe<Type>(const std::string&, Type&, ConversionContext&);
QUARLO_INSTANTIATE_INTEGRAL_READERS(std::int8_t)
QUARLO_INSTANTIATE_INTEGRAL_READERS(std::uint8_t)
QUARLO_INSTANTIATE_INTEGRAL_READERS(std::int16_t)
QUARLO_INSTANTIATE_INTEGRAL_READERS(std::uint16_t)
QUARLO_INSTANTIATE_INTEGRAL_READERS(std::int32_t)
QUARLO_INSTANTIATE_INTEGRAL_READERS(std::uint32_t)
QUARLO_INSTANTIATE_INTEGRAL_READERS(std::int64_t)
QUARLO_INSTANTIATE_INTEGRAL_READERS(std::uint64_t)
#undef QUARLO_INSTANTIATE_INTEGRAL_READERS

bool IsValidNumericString(std::string_view text, bool& hasExponent) {
  // A shape check looser than a parse: "." and "1.5E" pass and are refused later by the readers.
  // hasExponent is written only when the result is true.
  if (text.empty()) return false;
  std::size_t i = 0;
  while (i < text.size() && IsNumberSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  int points = 0;
  int exponents = 0;
  int signs = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsNumberDigit(c)) continue;
    // A blank ends the number; the loop after this one lets nothing but further blanks follow.
    if (c == ' ') break;
    if (c == '.') {
      ++points;
    } else if (c == 'E' || c == 'e') {
      ++exponents;
    } else if (c == '+' || c == '-') {
      // The leading sign was consumed before the loop, so a sign found here can only belong to an
      // exponent.
      if (exponents == 0) return false;
      ++signs;
    } else {
      return false;
    }
    // An exponent counts only after a decimal point: "1.5E2" passes, "1E2" does not.
    if (points > 1 || signs > 1 || exponents > 1 || (exponents > 0 && points == 0)) return false;
  }
  for (; i < text.size(); ++i) {
    if (text[i] != ' ') return false;
  }
  hasExponent = exponents > 0;
  return true;
}

bool IsBelowZeroNumberText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsNumberSpace(text[i])) ++i;
  if (i == text.size() || text[i] != '-') return false;
  // The scan ends at the exponent because its digits do not make the number non-zero: "-0e5" is
  // still zero.
  for (++i; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] >= '1' && text[i] <= '9') return true;
  }
  return false;
}

std::string TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  // Text of blanks alone becomes empty, which IsValidNumericString and ConversionWrapper both
  // refuse.
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

template <typename Floating>
void StringToFloatConvert(const std::string& text, Floating& target) {
  std::size_t end = 0;
  // The target is assigned before the end is checked, so after "1.5x" has thrown it already holds
  // 1.5.
  target = ConversionWrapper<Floating>(text, &end);
  if (end != text.size()) {
    THROW_SQL_EXCEPTION(cm::kInvalidCharacterValue, cm::kInvalidCharacterValueState);
  }
}

template void StringToFloatConvert<float>(const std::string&, float&);
template void StringToFloatConvert<double>(const std::string&, double&);

// Trailing zeros count: "12.340" gives 3, "12." gives 0. An exponent or a blank after the point
// throws.
std::size_t GetStringFractionDigits(std::string_view text) {
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) return 0;
  for (std::size_t i = point + 1; i < text.size(); ++i) {
    if (!IsNumberDigit(text[i])) {
      LOG_MSG("Incorrect numeric string syntax, numeric text of length", text.size());
      THROW_SQL_EXCEPTION("Failed to parse numeric string.", cm::kInvalidCharacterValueState);
    }
  }
  return text.size() - point - 1;
}

void ThrowOnNumericParseError(std::string_view text) {
  // The text is the cell's or the parameter's value and may be secret: its length only.
  LOG_MSG("Invalid character value, numeric text of length", text.size());
  THROW_SQL_EXCEPTION(cm::kInvalidCharacterValue, cm::kInvalidCharacterValueState);
}

/*
 * Fills SQL_INTERVAL_STRUCT values from text, numbers and other intervals, taking the wanted kind
 * from the context's target C type. Text with several fields is parsed into a year-to-month or
 * day-to-second interval and handed to ConvertIntervalToInterval, while a lone number is treated
 * like an arithmetic value and fills a single field. An interval of another kind than the target
 * is normalised by AsWholeInterval and then split by the converter of its class; the year-month
 * and day-second classes do not mix. The sign travels apart from the fields, which hold
 * magnitudes.
 */
#include "driver/conversion/interval_conversions.h"

#include <sqlext.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "driver/conversion/conversion_messages.h"
#include "driver/conversion/data_types_utils.h"
#include "driver/conversion/floating_to_integral.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace cm = conversion_messages;

namespace {

constexpr std::uint64_t kLargestField = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void IntervalOutOfRange() {
  THROW_SQL_EXCEPTION(cm::kIntervalOverflow, cm::kIntervalOverflowState);
}

[[noreturn]] void InvalidIntervalText(std::string_view text) {
  LOG_MSG("Invalid character value, interval text of length", text.size());
  THROW_SQL_EXCEPTION(cm::kInvalidCharacterValue, cm::kInvalidCharacterValueState);
}

void SetIntervalTruncationWarning(ConversionContext& context) {
  context.SetWarning(cm::kFractionalTruncation, cm::kFractionalTruncationState);
}

// Totals are computed in 64 bits and narrowed here, so an overflow is reported instead of
// wrapping: 200000000 days are 4800000000 hours, above the limit of 4294967295.
std::uint32_t CheckedField(std::uint64_t total) {
  if (total > kLargestField) IntervalOutOfRange();
  return static_cast<std::uint32_t>(total);
}

// The C library's formatted input for the interval forms: %d skips white space and takes a sign
// and digits (at most `width` characters after the white space). Unlike that input, a number
// outside 32 bits fails with 22015 instead of being undefined.
struct IntervalScanner {
  std::string_view text;
  std::size_t position = 0;

  // Returns false when no digit is found, leaving value untouched and position moved at most past
  // the white space. A sign counts toward width, so a width of 2 reads "-12" as -1 and leaves the
  // 2.
  bool Integer(std::int64_t& value, std::size_t width = std::string_view::npos) {
    while (position < text.size() &&
           std::string_view(" \t\n\v\f\r").find(text[position]) != std::string_view::npos) {
      ++position;
    }
    std::size_t at = position;
    const std::size_t end =
        width == std::string_view::npos ? text.size() : std::min(text.size(), at + width);
    bool negative = false;
    if (at < end && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    const std::size_t firstDigit = at;
    std::int64_t magnitude = 0;
    for (; at < end && text[at] >= '0' && text[at] <= '9'; ++at) {
      magnitude = magnitude * 10 + (text[at] - '0');
      // Tested after each digit, so a long run of digits stops here before magnitude can overflow.
      if (magnitude > static_cast<std::int64_t>(kLargestField)) IntervalOutOfRange();
    }
    if (at == firstDigit) return false;
    value = negative ? -magnitude : magnitude;
    // The signed 32-bit range is narrower than the limit in the loop: 3000000000 passes there and
    // fails here, while -2147483648 is accepted.
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
      IntervalOutOfRange();
    }
    position = at;
    return true;
  }

  // Unlike Integer, this skips no white space: "1- 6" is read as years and months, "1 -6" is not.
  bool Literal(char c) {
    if (position >= text.size() || text[position] != c) return false;
    ++position;
    return true;
  }
};

// A field after the leading one, which holds no more than its range: "1-13" is no interval.
std::uint32_t Field(std::int64_t value, std::int64_t highest, std::string_view text) {
  // The lower bound refuses a second sign inside the text: in "1--6" the months are read as -6.
  if (value < 0 || value > highest) InvalidIntervalText(text);
  return static_cast<std::uint32_t>(value);
}

// Relies on the single-field kinds being numbered consecutively from year to second.
bool IsSingleField(SQLINTERVAL kind) { return kind >= SQL_IS_YEAR && kind <= SQL_IS_SECOND; }

// The negation happens in 64 bits, so -2147483648 becomes 2147483648, which fits the unsigned
// field.
std::uint32_t Magnitude(std::int64_t value) {
  return static_cast<std::uint32_t>(value < 0 ? -value : value);
}

// What follows the seconds of a day-to-second text: an optional point with digits, then only
// white space (else 22018). Gives the fraction in microseconds; digits beyond the ninth are only
// tested for being zero.
std::uint32_t ParseIntervalFraction(std::string_view text, std::size_t position,
                                    ConversionContext& context) {
  std::uint32_t value = 0;
  std::uint32_t digitsRead = 0;
  bool droppedDigits = false;
  if (position < text.size() && text[position] == '.') {
    for (++position; position < text.size() && text[position] >= '0' && text[position] <= '9';
         ++position) {
      const auto digit = static_cast<std::uint32_t>(text[position] - '0');
      // Nine digits give at most 999999999, which 32 bits can hold; a tenth might not fit.
      if (digitsRead < 9) {
        value = value * 10 + digit;
        ++digitsRead;
      } else if (digit != 0) {
        droppedDigits = true;
      }
    }
  }
  if (text.find_first_not_of(" \t\n\v\f\r", position) != std::string_view::npos) {
    InvalidIntervalText(text);
  }
  if (value == 0 && !droppedDigits) return 0;
  // A separate context scales to six digits whatever fraction precision the caller asked for, and
  // a warning is then passed on to the caller's context. ".5" becomes 500000; ".1234567" is
  // 1234567 with 7 digits and becomes 123456 with a warning.
  ConversionContext micro;
  micro.fractionPrecision = 6;
  const std::uint32_t fraction = AdjustFractionDigits(value, digitsRead, micro);
  if (micro.warningPending || droppedDigits) SetIntervalTruncationWarning(context);
  return fraction;
}

// Picks the member whose digits the precision limits. The kinds that begin with the day fall to
// the default.
std::uint32_t LeadingField(const SQL_INTERVAL_STRUCT& interval) {
  const SQL_DAY_SECOND_STRUCT& ds = interval.intval.day_second;
  switch (interval.interval_type) {
    case SQL_IS_YEAR:
    case SQL_IS_YEAR_TO_MONTH:
      return interval.intval.year_month.year;
    case SQL_IS_MONTH:
      return interval.intval.year_month.month;
    case SQL_IS_HOUR:
    case SQL_IS_HOUR_TO_MINUTE:
    case SQL_IS_HOUR_TO_SECOND:
      return ds.hour;
    case SQL_IS_MINUTE:
    case SQL_IS_MINUTE_TO_SECOND:
      return ds.minute;
    case SQL_IS_SECOND:
      return ds.second;
    default:
      return ds.day;
  }
}

// Expects a source already in year-to-month form. Only the members that the kind uses are written;
// the others keep what target held.
void ConvertFromDateMonthInterval(const SQL_INTERVAL_STRUCT& source, SQL_INTERVAL_STRUCT& target,
                                  SQLINTERVAL kind, ConversionContext& context) {
  if (kind != SQL_IS_YEAR && kind != SQL_IS_MONTH && kind != SQL_IS_YEAR_TO_MONTH) {
    throw SqlException("Conversion is not supported!", "HY000");
  }
  const SQL_YEAR_MONTH_STRUCT& ym = source.intval.year_month;
  VerifyLeadingPrecisionAndThrow(ym.year, context.precision);
  SQL_YEAR_MONTH_STRUCT& out = target.intval.year_month;
  if (kind == SQL_IS_MONTH) {
    // 2 years 6 months become 30 months. Nothing is lost, so there is no warning, but the total
    // may exceed 32 bits and is checked.
    out.month = CheckedField(std::uint64_t{ym.year} * 12 + ym.month);
  } else if (kind == SQL_IS_YEAR) {
    out.year = ym.year;
    // The months are cut without rounding: 2 years 11 months give 2 years and a warning.
    if (ym.month != 0) SetIntervalTruncationWarning(context);
  } else {
    out = ym;
  }
  target.interval_type = kind;
  target.interval_sign = source.interval_sign;
}

// Expects a day-to-second source whose fraction is in microseconds, since it is passed on below as
// a fraction of six digits.
void ConvertFromDaySecondInterval(const SQL_INTERVAL_STRUCT& source, SQL_INTERVAL_STRUCT& target,
                                  SQLINTERVAL kind, ConversionContext& context) {
  if (kind == SQL_IS_YEAR || kind == SQL_IS_MONTH || kind == SQL_IS_YEAR_TO_MONTH) {
    throw SqlException("Conversion is not supported!", "HY000");
  }
  const SQL_DAY_SECOND_STRUCT& ds = source.intval.day_second;
  VerifyLeadingPrecisionAndThrow(ds.day, context.precision);
  SQL_DAY_SECOND_STRUCT& out = target.intval.day_second;
  // Running totals from the day downwards, in 64 bits: 1 day 02:30:00 gives 26 hours and 1590
  // minutes. A kind that begins below the day takes the matching total for its first field, so the
  // days are not lost.
  const std::uint64_t hours = std::uint64_t{ds.day} * 24 + ds.hour;
  const std::uint64_t minutes = hours * 60 + ds.minute;
  switch (kind) {
    case SQL_IS_DAY:
      out.day = ds.day;
      if (ds.hour != 0 || ds.minute != 0 || ds.second != 0 || ds.fraction != 0) {
        SetIntervalTruncationWarning(context);
      }
      break;
    case SQL_IS_HOUR:
      out.hour = CheckedField(hours);
      if (ds.minute != 0 || ds.second != 0 || ds.fraction != 0) SetIntervalTruncationWarning(context);
      break;
    case SQL_IS_MINUTE:
      out.minute = CheckedField(minutes);
      if (ds.second != 0 || ds.fraction != 0) SetIntervalTruncationWarning(context);
      break;
    case SQL_IS_SECOND:
      // For 1 day 02:30:00 this is 1590 * 60 = 95400 seconds.
      out.second = CheckedField(minutes * 60 + ds.second);
      // AdjustFractionDigits cuts to the context's fraction precision and sets the warning itself,
      // so no test is needed here.
      out.fraction = AdjustFractionDigits(ds.fraction, 6, context);
      break;
    // The leading field takes what the fields above it held; the fields below the last are cut.
    case SQL_IS_DAY_TO_HOUR:
      out.day = ds.day;
      out.hour = ds.hour;
      if (ds.minute != 0 || ds.second != 0 || ds.fraction != 0)
        SetIntervalTruncationWarning(context);
      break;
    case SQL_IS_DAY_TO_MINUTE:
      out.day = ds.day;
      out.hour = ds.hour;
      out.minute = ds.minute;
      if (ds.second != 0 || ds.fraction != 0) SetIntervalTruncationWarning(context);
      break;
    case SQL_IS_HOUR_TO_MINUTE:
      out.hour = CheckedField(hours);
      out.minute = ds.minute;
      if (ds.second != 0 || ds.fraction != 0) SetIntervalTruncationWarning(context);
      break;
    case SQL_IS_HOUR_TO_SECOND:
      out.hour = CheckedField(hours);
      out.minute = ds.minute;
      out.second = ds.second;
      out.fraction = AdjustFractionDigits(ds.fraction, 6, context);
      break;
    case SQL_IS_MINUTE_TO_SECOND:
      out.minute = CheckedField(minutes);
      out.second = ds.second;
      out.fraction = AdjustFractionDigits(ds.fraction, 6, context);
      break;
    default:
      // Only day-to-second is left, and the normalised source already has that form.
      out = ds;
      break;
  }
  target.interval_type = kind;
  target.interval_sign = source.interval_sign;
}

// An interval of any kind as the year-to-month or day-to-second interval of its class: only the
// fields its kind has are read (an application's structure may hold anything in the others), and
// what a field holds beyond its range is carried into the fields above it.
SQL_INTERVAL_STRUCT AsWholeInterval(const SQL_INTERVAL_STRUCT& source) {
  const SQL_YEAR_MONTH_STRUCT& ym = source.intval.year_month;
  const SQL_DAY_SECOND_STRUCT& ds = source.intval.day_second;
  // Zeroing gives the fields that the source kind lacks a value of 0.
  SQL_INTERVAL_STRUCT whole{};
  whole.interval_sign = source.interval_sign;
  std::uint64_t days = 0;
  std::uint64_t hours = 0;
  std::uint64_t minutes = 0;
  std::uint64_t seconds = 0;
  std::uint32_t fraction = 0;
  switch (source.interval_type) {
    case SQL_IS_YEAR_TO_MONTH:
    case SQL_IS_DAY_TO_SECOND:
      // The two whole kinds are returned as they are, without any carrying.
      return source;
    case SQL_IS_YEAR:
    case SQL_IS_MONTH: {
      // Both kinds go through a total in months: 30 months become 2 years 6 months, and 5 years
      // become 60 months and then 5 years again.
      const std::uint64_t months = source.interval_type == SQL_IS_YEAR ? std::uint64_t{ym.year} * 12
                                                                       : std::uint64_t{ym.month};
      whole.interval_type = SQL_IS_YEAR_TO_MONTH;
      whole.intval.year_month.year = static_cast<std::uint32_t>(months / 12);
      whole.intval.year_month.month = static_cast<std::uint32_t>(months % 12);
      return whole;
    }
    case SQL_IS_DAY:
      days = ds.day;
      break;
    case SQL_IS_HOUR:
      hours = ds.hour;
      break;
    case SQL_IS_MINUTE:
      minutes = ds.minute;
      break;
    case SQL_IS_SECOND:
      seconds = ds.second;
      fraction = ds.fraction;
      break;
    case SQL_IS_DAY_TO_HOUR:
      days = ds.day;
      hours = ds.hour;
      break;
    case SQL_IS_DAY_TO_MINUTE:
      days = ds.day;
      hours = ds.hour;
      minutes = ds.minute;
      break;
    case SQL_IS_HOUR_TO_MINUTE:
      hours = ds.hour;
      minutes = ds.minute;
      break;
    case SQL_IS_HOUR_TO_SECOND:
      hours = ds.hour;
      minutes = ds.minute;
      seconds = ds.second;
      fraction = ds.fraction;
      break;
    case SQL_IS_MINUTE_TO_SECOND:
      minutes = ds.minute;
      seconds = ds.second;
      fraction = ds.fraction;
      break;
    default:
      throw SqlException("Conversion to interval type not supported.", "HY000");
  }
  // Each field is at most 32 bits, so the total fits in 64.
  const std::uint64_t total = ((days * 24 + hours) * 60 + minutes) * 60 + seconds;
  whole.interval_type = SQL_IS_DAY_TO_SECOND;
  SQL_DAY_SECOND_STRUCT& out = whole.intval.day_second;
  // An hour-to-minute interval of 50 hours 90 minutes totals 185400 seconds, which is 2 days
  // 03:30:00. The largest day count plus extra hours can pass 32 bits, hence the check here; the
  // remainders below cannot.
  out.day = CheckedField(total / 86400);
  out.hour = static_cast<std::uint32_t>(total / 3600 % 24);
  out.minute = static_cast<std::uint32_t>(total / 60 % 60);
  out.second = static_cast<std::uint32_t>(total % 60);
  out.fraction = fraction;
  return whole;
}

// Called with 1 to 6 digits, a range in which the powers of ten are exact in float as well as in
// double.
template <typename Floating>
Floating PowerOfTen(int exponent) {
  Floating power = 1;
  for (int i = 0; i < exponent; ++i) power *= 10;
  return power;
}

// Puts a number into the one field that the target's kind has. Field and sign are stored apart, so
// each branch takes the absolute value and refuses what 32 bits cannot hold. The kind and the
// digit allowance are checked before the target is touched.
template <typename Number>
std::int16_t ArithmeticToInterval(Number value, SQL_INTERVAL_STRUCT& target,
                                  ConversionContext& context) {
  std::uint32_t magnitude = 0;
  if constexpr (std::is_floating_point_v<Number>) {
    if (std::isnan(value) || std::fabs(value) > static_cast<Number>(kLargestField)) IntervalOutOfRange();
    // For 5.75 this stores 5 and sets a truncation warning, which stands unless the target is
    // seconds.
    FloatingToIntegral(std::fabs(static_cast<double>(value)), magnitude, context);
  } else if constexpr (std::is_signed_v<Number>) {
    // Negating in the unsigned type also works for the lowest 64-bit value, whose positive
    // counterpart the signed type cannot hold.
    const std::uint64_t wide =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (wide > kLargestField) IntervalOutOfRange();
    magnitude = static_cast<std::uint32_t>(wide);
  } else {
    if (value > kLargestField) IntervalOutOfRange();
    magnitude = static_cast<std::uint32_t>(value);
  }
  const SQLINTERVAL kind = CTypeToIntervalType(context.targetType);
  VerifyLeadingPrecisionAndThrow(magnitude, context.precision);

  SQL_YEAR_MONTH_STRUCT& ym = target.intval.year_month;
  SQL_DAY_SECOND_STRUCT& ds = target.intval.day_second;
  switch (kind) {
    case SQL_IS_YEAR:
      ym.year = magnitude;
      break;
    case SQL_IS_MONTH:
      ym.month = magnitude;
      break;
    case SQL_IS_DAY:
      ds.day = magnitude;
      break;
    case SQL_IS_HOUR:
      ds.hour = magnitude;
      break;
    case SQL_IS_MINUTE:
      ds.minute = magnitude;
      break;
    case SQL_IS_SECOND: {
      ds.second = magnitude;
      // The fraction is built anew: a warning of the whole seconds does not survive.
      context.warningPending = false;
      context.warningMessage = nullptr;
      context.warningState = nullptr;
      if constexpr (std::is_floating_point_v<Number>) {
        // Six digits are the most that are stored, even when the context allows more.
        const int digits = std::min<int>(context.fractionPrecision, 6);
        // The difference keeps the sign of value, which fabs removes before the fraction is
        // stored.
        const Number fraction = value - std::trunc(value);
        if (digits <= 0) {
          if (fraction != 0) SetIntervalTruncationWarning(context);
        } else {
          const Number scaled = fraction * PowerOfTen<Number>(digits);
          // 5.25 leaves 0.25, which is stored as 250 with three digits. With one digit the scaled
          // 2.5 is stored as 2, and the lost half sets the warning again.
          FloatingToIntegral(std::fabs(static_cast<double>(scaled)), ds.fraction, context);
        }
      }
      break;
    }
    default:
      // A number fills one field only.
      THROW_SQL_EXCEPTION(cm::kNotSupported, cm::kNotSupportedState);
  }
  target.interval_type = kind;
  target.interval_sign = value < 0 ? SQL_TRUE : SQL_FALSE;
  return 0;
}

}  // namespace

// The ODBC C type codes for intervals lie 100 above the interval kinds, so 101 gives SQL_IS_YEAR,
// which is 1. The range is tested first because another code would turn into a number that is no
// kind.
SQLINTERVAL CTypeToIntervalType(std::int16_t typeCode) {
  if (typeCode < SQL_C_INTERVAL_YEAR || typeCode > SQL_C_INTERVAL_MINUTE_TO_SECOND) {
    throw SqlException("Not an interval type:" + std::to_string(typeCode), "HY000");
  }
  return static_cast<SQLINTERVAL>(typeCode - 100);
}

// The inverse of CTypeToIntervalType, except that an unknown kind gives -1 instead of an
// exception, so the caller has to test the result.
std::int16_t IntervalTypeToCType(SQLINTERVAL kind) {
  if (kind < SQL_IS_YEAR || kind > SQL_IS_MINUTE_TO_SECOND) return -1;
  return static_cast<std::int16_t>(kind + 100);
}

// The overloads keep the argument's own type: each gets the range test that suits it, and a
// float's fraction is scaled in float arithmetic.
std::int16_t ConvertFromArithmeticTypesToInterval(std::int64_t value, SQL_INTERVAL_STRUCT& target,
                                                  ConversionContext& context) {
  return ArithmeticToInterval(value, target, context);
}
std::int16_t ConvertFromArithmeticTypesToInterval(std::uint64_t value, SQL_INTERVAL_STRUCT& target,
                                                  ConversionContext& context) {
  return ArithmeticToInterval(value, target, context);
}
std::int16_t ConvertFromArithmeticTypesToInterval(float value, SQL_INTERVAL_STRUCT& target,
                                                  ConversionContext& context) {
  return ArithmeticToInterval(value, target, context);
}
std::int16_t ConvertFromArithmeticTypesToInterval(double value, SQL_INTERVAL_STRUCT& target,
                                                  ConversionContext& context) {
  return ArithmeticToInterval(value, target, context);
}

// Takes value as a fraction written with the given number of digits and rescales it to the
// context's fraction precision, held between 0 and 6.
std::uint32_t AdjustFractionDigits(std::uint32_t value, std::uint32_t digits,
                                   ConversionContext& context) {
  const std::uint32_t wanted = static_cast<std::uint32_t>(
      std::clamp<int>(std::min<int>(context.fractionPrecision, 6), 0, 6));
  if (wanted == 0) {
    if (value != 0) SetIntervalTruncationWarning(context);
    return 0;
  }
  if (digits == wanted) return value;
  if (digits > wanted) {
    std::uint64_t divisor = 1;
    // The loop ends once the divisor is larger than a 32-bit value can be. The quotient is then 0
    // anyway, and a large digit count cannot overflow the divisor.
    for (std::uint32_t i = wanted; i < digits && divisor <= kLargestField; ++i) divisor *= 10;
    // 123456 with 6 digits, cut to 3, has the divisor 1000 and gives 123; the remainder 456 sets
    // the warning.
    if (value % divisor != 0) SetIntervalTruncationWarning(context);
    return static_cast<std::uint32_t>(value / divisor);
  }
  // Missing digits are filled with zeros: 5 with one digit becomes 500000 with six. The product
  // fits in 64 bits before it is checked.
  std::uint64_t scaled = value;
  for (std::uint32_t i = digits; i < wanted; ++i) scaled *= 10;
  return CheckedField(scaled);
}

std::int16_t ConvertTextToInterval(std::string_view text, SQL_INTERVAL_STRUCT& target,
                                   ConversionContext& context) {
  SQL_INTERVAL_STRUCT parsed{};
  std::int64_t first = 0;
  std::int64_t second = 0;
  IntervalScanner scanner{text};
  // The year-to-month form is tried first, as its '-' right after the first number tells it from
  // the other forms.
  if (scanner.Integer(first) && scanner.Literal('-') && scanner.Integer(second)) {
    parsed.interval_type = SQL_IS_YEAR_TO_MONTH;
    // The sign is taken from the text, because the years of "-0-6" are read as 0 and have lost it.
    parsed.interval_sign = IsNegativeInterval(text) ? SQL_TRUE : SQL_FALSE;
    parsed.intval.year_month.year = Magnitude(first);
    parsed.intval.year_month.month = Field(second, 11, text);
    return ConvertIntervalToInterval(parsed, target, context);
  }

  // The first attempt may have moved past the leading number, so reading starts again from the
  // beginning.
  scanner = IntervalScanner{text};
  std::int64_t fields[4] = {};
  int matched = 0;
  if (scanner.Integer(fields[0])) {
    ++matched;
    // The width of 2 makes "5 123:00:00" stop after 12, where no ':' follows, so the text is
    // refused.
    if (scanner.Integer(fields[1], 2)) {
      ++matched;
      if (scanner.Literal(':') && scanner.Integer(fields[2], 2)) {
        ++matched;
        if (scanner.Literal(':') && scanner.Integer(fields[3], 2)) ++matched;
      }
    }
    // Day, hours, minutes and seconds, with or without a fraction.
    if (matched == 4) {
      parsed.interval_type = SQL_IS_DAY_TO_SECOND;
      parsed.interval_sign = IsNegativeInterval(text) ? SQL_TRUE : SQL_FALSE;
      SQL_DAY_SECOND_STRUCT& ds = parsed.intval.day_second;
      // "5 12:30:45.5" gives 5 days, 12, 30 and 45 with the fraction 500000.
      ds.day = Magnitude(fields[0]);
      ds.hour = Field(fields[1], 23, text);
      ds.minute = Field(fields[2], 59, text);
      ds.second = Field(fields[3], 59, text);
      ds.fraction = ParseIntervalFraction(text, scanner.position, context);
      return ConvertIntervalToInterval(parsed, target, context);
    }
    // A day and hours without the rest is no number either, and a lone number is the text of a
    // single-field interval only.
    if (matched >= 2 || !IsSingleField(CTypeToIntervalType(context.targetType))) {
      InvalidIntervalText(text);
    }
    // A lone number carries its sign itself: "-5" for an hour target gives 5 hours marked
    // negative.
    return ConvertFromArithmeticTypesToInterval(fields[0], target, context);
  }
  InvalidIntervalText(text);
}

std::int16_t ConvertIntervalToInterval(const SQL_INTERVAL_STRUCT& source,
                                       SQL_INTERVAL_STRUCT& target, ConversionContext& context) {
  const SQLINTERVAL kind = CTypeToIntervalType(context.targetType);
  // With equal kinds the structure is copied whole: only the leading field's digits are tested,
  // and nothing is normalised or cut.
  if (kind == source.interval_type) {
    VerifyLeadingPrecisionAndThrow(LeadingField(source), context.precision);
    target = source;
    // A warning may already be pending here, for instance from fraction digits dropped while the
    // text was parsed.
    return context.warningPending ? 1 : 0;
  }
  // Result cells are of the two whole kinds; an application's parameter may be of any kind.
  const SQL_INTERVAL_STRUCT whole = AsWholeInterval(source);
  // AsWholeInterval returns one of two kinds, so this test settles the class. The converter chosen
  // refuses a target kind of the other class.
  if (whole.interval_type == SQL_IS_YEAR_TO_MONTH) {
    ConvertFromDateMonthInterval(whole, target, kind, context);
  } else {
    ConvertFromDaySecondInterval(whole, target, kind, context);
  }
  return context.warningPending ? 1 : 0;
}

/*
 * Reads date, timestamp and decimal texts strictly and writes each value in one canonical form, or
 * returns nothing when the text does not fit. The small readers share a cursor, `at`, that moves
 * along the text; the public functions then require it to have reached the end, so trailing
 * characters are refused. Timestamps are compared through their canonical texts, decimals through
 * their parsed parts without going through a double. No state is kept between calls.
 */
#include "typed_literals.h"

#include <cctype>

namespace quarlo_local {
namespace {

// Counts integer digits without leading zeros plus fraction digits as written.
constexpr std::size_t kMaxDecimalDigits = 38;
constexpr std::size_t kMaxFractionDigits = 12;
// A double keeps any decimal number of up to 15 significant digits.
constexpr std::size_t kDoubleDigits = 15;

// The cast matters: isdigit is undefined for negative values, which a plain char above 127 can be.
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Reads `min` to `max` digits at `at` into `value`.
bool ReadNumber(std::string_view text, std::size_t& at, std::size_t min, std::size_t max,
                int& value) {
  std::size_t count = 0;
  value = 0;
  // Stops at `max` even if more digits follow, leaving them for the next read to reject: in
  // "20245-1-1" the year takes 2024 and the "-" is then not found. Callers ask for four digits at
  // most, so the value cannot overflow.
  while (at < text.size() && count < max && IsDigit(text[at])) {
    value = value * 10 + (text[at] - '0');
    ++at;
    ++count;
  }
  return count >= min;
}

// The cursor moves only on a match, so a failed call can also serve as a test for an optional
// part.
bool ReadSymbol(std::string_view text, std::size_t& at, char symbol) {
  if (at >= text.size() || text[at] != symbol) return false;
  ++at;
  return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Correct only for 0 to 99; a year is therefore written as two halves.
void AppendTwo(int value, std::string& out) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// "YYYY-M-D" with one or two digits of month and day, as a calendar date.
bool ReadDate(std::string_view text, std::size_t& at, std::string& out) {
  int year = 0;
  int month = 0;
  int day = 0;
  if (!ReadNumber(text, at, 4, 4, year) || !ReadSymbol(text, at, '-') ||
      !ReadNumber(text, at, 1, 2, month) || !ReadSymbol(text, at, '-') ||
      !ReadNumber(text, at, 1, 2, day)) {
    return false;
  }
  // The month range is tested before DaysIn uses it. 2023-02-29 is refused, 2024-02-29 accepted,
  // and so is 2000-02-29 but not 1900-02-29.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysIn(year, month)) return false;
  AppendTwo(year / 100, out);
  AppendTwo(year % 100, out);
  out.push_back('-');
  AppendTwo(month, out);
  out.push_back('-');
  AppendTwo(day, out);
  return true;
}

// The views point into the text that was parsed, which must outlive them.
struct DecimalParts {
  bool negative = false;
  std::string_view integer;   // without leading zeros
  std::string_view fraction;  // as written
};

std::optional<DecimalParts> ReadDecimal(std::string_view text) {
  DecimalParts parts;
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    parts.negative = text[at] == '-';
    ++at;
  }
  const std::size_t integer_start = at;
  while (at < text.size() && IsDigit(text[at])) ++at;
  std::string_view integer = text.substr(integer_start, at - integer_start);
  std::string_view fraction;
  if (at < text.size() && text[at] == '.') {
    const std::size_t fraction_start = ++at;
    while (at < text.size() && IsDigit(text[at])) ++at;
    fraction = text.substr(fraction_start, at - fraction_start);
  }
  // Tested before the leading zeros go, because "0" ends up with an empty integer part and is
  // still a number. "5." and ".5" pass, "." does not, and an exponent fails the end test.
  if (at != text.size() || (integer.empty() && fraction.empty())) return std::nullopt;
  while (!integer.empty() && integer.front() == '0') integer.remove_prefix(1);
  parts.integer = integer;
  parts.fraction = fraction;
  return parts;
}

std::string_view WithoutTrailingZeros(std::string_view digits) {
  while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
  return digits;
}

int Sign(int value) { return (value > 0) - (value < 0); }

// Ignores the signs. Without leading zeros a longer integer is the larger one, so 10 beats 9.
// Fractions compare from the left: "5" is above "45", as 0.5 is above 0.45, and "50" equals "5"
// once its zero is dropped.
int CompareMagnitude(const DecimalParts& a, const DecimalParts& b) {
  if (a.integer.size() != b.integer.size()) return a.integer.size() < b.integer.size() ? -1 : 1;
  if (const int order = a.integer.compare(b.integer); order != 0) return Sign(order);
  return Sign(WithoutTrailingZeros(a.fraction).compare(WithoutTrailingZeros(b.fraction)));
}

bool IsZero(const DecimalParts& parts) {
  return parts.integer.empty() && WithoutTrailingZeros(parts.fraction).empty();
}

}  // namespace

std::optional<std::string> CanonicalDate(std::string_view text) {
  text = Trimmed(text);
  std::string out;
  std::size_t at = 0;
  if (!ReadDate(text, at, out) || at != text.size()) return std::nullopt;
  return out;
}

std::optional<std::string> CanonicalTimestamp(std::string_view text) {
  text = Trimmed(text);
  std::string out;
  std::size_t at = 0;
  if (!ReadDate(text, at, out)) return std::nullopt;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::string_view fraction;
  // The time is optional, but once anything follows the date, a space, hour and minute are
  // required; seconds and fraction may be left out. "2024-1-5 7:30" becomes "2024-01-05
  // 07:30:00.000".
  if (at < text.size()) {
    if (!ReadSymbol(text, at, ' ') || !ReadNumber(text, at, 1, 2, hour) ||
        !ReadSymbol(text, at, ':') || !ReadNumber(text, at, 1, 2, minute)) {
      return std::nullopt;
    }
    if (ReadSymbol(text, at, ':')) {
      if (!ReadNumber(text, at, 1, 2, second)) return std::nullopt;
      if (ReadSymbol(text, at, '.')) {
        const std::size_t start = at;
        while (at < text.size() && IsDigit(text[at])) ++at;
        fraction = text.substr(start, at - start);
        // The limit applies to the digits as written, trailing zeros included, and a point without
        // digits is refused.
        if (fraction.empty() || fraction.size() > kMaxFractionDigits) return std::nullopt;
      }
    }
  }
  if (at != text.size() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  out.push_back(' ');
  AppendTwo(hour, out);
  out.push_back(':');
  AppendTwo(minute, out);
  out.push_back(':');
  AppendTwo(second, out);
  out.push_back('.');
  // Milliseconds always, further digits only where they say something: the texts then order
  // as the instants do.
  std::string digits(WithoutTrailingZeros(fraction));
  // "5" becomes "500", and an absent fraction "000".
  if (digits.size() < 3) digits.append(3 - digits.size(), '0');
  out += digits;
  return out;
}

std::optional<std::string> CanonicalDecimal(std::string_view text) {
  const std::optional<DecimalParts> parts = ReadDecimal(Trimmed(text));
  if (!parts || parts->integer.size() + parts->fraction.size() > kMaxDecimalDigits) {
    return std::nullopt;
  }
  std::string out;
  // Negative zero loses its sign, so "-0.00" gives "0.00". Trailing zeros of the fraction are
  // kept: "+01.50" gives "1.50".
  if (parts->negative && !IsZero(*parts)) out.push_back('-');
  out += parts->integer.empty() ? std::string_view("0") : parts->integer;
  if (!parts->fraction.empty()) {
    out.push_back('.');
    out += parts->fraction;
  }
  return out;
}

bool NeedsExactDecimal(std::string_view canonical_decimal) {
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t digits = 0;
  bool seen = false;
  for (char c : canonical_decimal) {
    if (!IsDigit(c)) continue;
    ++digits;
    if (c != '0') {
      // Positions count digits only, skipping sign and point. In "0.00120" the first nonzero digit
      // is the 4th and the last the 5th, a span of 2.
      if (!seen) first = digits;
      last = digits;
      seen = true;
    }
  }
  return seen && last - first + 1 > kDoubleDigits;
}

int CompareDecimalTexts(std::string_view a, std::string_view b) {
  const std::optional<DecimalParts> left = ReadDecimal(a);
  const std::optional<DecimalParts> right = ReadDecimal(b);
  if (!left || !right) {
    if (left) return -1;
    if (right) return 1;
    return Sign(a.compare(b));
  }
  // A zero counts as unsigned, so "-0" and "0" compare equal.
  const bool left_negative = left->negative && !IsZero(*left);
  const bool right_negative = right->negative && !IsZero(*right);
  if (left_negative != right_negative) return left_negative ? -1 : 1;
  const int magnitude = CompareMagnitude(*left, *right);
  // Among negatives the larger magnitude is the smaller value: -3 against -2 has magnitude order 1
  // and returns -1.
  return left_negative ? -magnitude : magnitude;
}

int CompareInstantTexts(std::string_view a, std::string_view b) {
  // A date reads as a timestamp without its time, which is its midnight.
  const std::optional<std::string> left = CanonicalTimestamp(a);
  const std::optional<std::string> right = CanonicalTimestamp(b);
  if (!left || !right) {
    if (left) return -1;
    if (right) return 1;
    return Sign(a.compare(b));
  }
  // Byte order is time order here because every field has a fixed width and the fraction has at
  // least three digits.
  return Sign(left->compare(*right));
}

std::optional<std::string> DateOfInstant(std::string_view text) {
  std::optional<std::string> canonical = CanonicalTimestamp(text);
  // The canonical year has four digits, so the date is the first ten characters.
  if (canonical) canonical->resize(10);  // "YYYY-MM-DD"
  return canonical;
}

}  // namespace quarlo_local

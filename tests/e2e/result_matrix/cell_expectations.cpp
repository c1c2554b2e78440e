/*
 * Works out what a cell's text and SQL type must give when read as the column's natural C type,
 * and turns what a read left in a buffer into the same kind of string. ExpectNatural picks the C
 * type through NaturalCType, parses the text, then formats the value or returns the SQLSTATE of
 * the failure. NaturalImage formats the C value itself. Both go through the same helpers for
 * floating numbers, dates, times and bytes, so a change to one of those formats moves both sides
 * together and they stay comparable as plain strings.
 */
#include "cell_expectations.h"

#include <sqlucode.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

namespace quarlo::testing {
namespace {

// The states of a text that is no value of the type, and of a number outside the C type.
const std::vector<std::string> kNotANumber = {"22018"};
const std::vector<std::string> kOutOfRange = {"22003"};
// A date, time or timestamp column's text outside its type's fields is an unreadable cell: 22008
// when read as a structure.
const std::vector<std::string> kNoSuchDatetime = {"22008"};

ExpectedCell Value(std::string value) { return {std::move(value), {}, false}; }
ExpectedCell Failure(const std::vector<std::string>& states) { return {"", states, false}; }

// Without a precision, to_chars writes the fewest digits that read back to the same value, so the
// spelling of the source text does not matter: 3.50 and 3.5 both give 3.5.
std::string Shortest(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A float needs its own overload: 0.1f gives 0.1 here, but widened to double it would give
// 0.10000000149011612.
std::string Shortest(float value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Exactly `count` digits from `at`.
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
  // Tested before any character is read, so the parsers may call this on a text that is too short
  // and simply get false.
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool ValidDate(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  // 2000 is a leap year and 1900 is not. For 2023-02-29 the limit stays 28, so the date is
  // refused.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

struct Datetime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long nanoseconds = 0;
};

// Looks at the first ten characters only; what follows them is the caller's to check.
bool ParseDate(std::string_view text, Datetime& out) {
  return text.size() >= 10 && Digits(text, 0, 4, out.year) && text[4] == '-' &&
         Digits(text, 5, 2, out.month) && text[7] == '-' && Digits(text, 8, 2, out.day) &&
         ValidDate(out.year, out.month, out.day);
}

// "HH:MM:SS" with an optional fraction of up to nine digits, from `at` to the end.
bool ParseTime(std::string_view text, size_t at, Datetime& out) {
  if (!(Digits(text, at, 2, out.hour) && text.size() > at + 2 && text[at + 2] == ':' &&
        Digits(text, at + 3, 2, out.minute) && text.size() > at + 5 && text[at + 5] == ':' &&
        Digits(text, at + 6, 2, out.second))) {
    return false;
  }
  size_t i = at + 8;
  if (i < text.size()) {
    // A point with no digit after it is refused, and so are ten digits or more, which would go
    // below a nanosecond.
    if (text[i] != '.' || text.size() - i - 1 < 1 || text.size() - i - 1 > 9) return false;
    long scale = 100000000;
    for (++i; i < text.size(); ++i, scale /= 10) {
      if (text[i] < '0' || text[i] > '9') return false;
      // Each digit is added at its own place, so .123 gives 100000000 + 20000000 + 3000000 =
      // 123000000. The sum starts from what `out` already holds, so it must come in with zero
      // nanoseconds.
      out.nanoseconds += (text[i] - '0') * scale;
    }
  }
  return out.hour < 24 && out.minute < 60 && out.second < 60;
}

std::string DateImage(int year, int month, int day) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}
std::string TimeImage(int hour, int minute, int second) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour, minute, second);
  return buffer;
}
std::string TimestampImage(const Datetime& t) {
  char buffer[32];
  // Nine digits even for a whole second, so 00:00:00 and 00:00:00.000 have one image.
  std::snprintf(buffer, sizeof buffer, ".%09ld", t.nanoseconds);
  return DateImage(t.year, t.month, t.day) + " " + TimeImage(t.hour, t.minute, t.second) + buffer;
}

// Parses at 64 bits first and narrows afterwards, which keeps the two failures apart: for int8_t,
// 128 is a number out of range (22003), while 1.5 stops at the point and is no integer (22018). A
// leading plus sign or space is also 22018, since from_chars accepts neither.
template <class T>
ExpectedCell ExpectInteger(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return Failure(kOutOfRange);
  if (error != std::errc() || end != text.data() + text.size()) return Failure(kNotANumber);
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
    return Failure(kOutOfRange);
  }
  // Printed from the number, not copied from the text, so 007 is expected as 7, as NaturalImage
  // would print it.
  return Value(std::to_string(value));
}

}  // namespace

SQLSMALLINT NaturalCType(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_BIT:
      return SQL_C_BIT;
    case SQL_TINYINT:
      return SQL_C_STINYINT;
    case SQL_SMALLINT:
      return SQL_C_SSHORT;
    case SQL_INTEGER:
      return SQL_C_SLONG;
    case SQL_BIGINT:
      return SQL_C_SBIGINT;
    case SQL_REAL:
      return SQL_C_FLOAT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_TYPE_DATE:
      return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME:
      return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP:
      return SQL_C_TYPE_TIMESTAMP;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return SQL_C_BINARY;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return SQL_C_WCHAR;
    default:
      return SQL_C_CHAR;  // character columns, and decimals, whose text keeps every digit
  }
}

bool IsBinary(SQLSMALLINT sqlType) {
  return sqlType == SQL_BINARY || sqlType == SQL_VARBINARY || sqlType == SQL_LONGVARBINARY;
}

bool IsCharacterOrBinary(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return true;
    default:
      return IsBinary(sqlType);
  }
}

ExpectedCell ExpectNatural(SQLSMALLINT sqlType, const std::optional<std::string>& cell) {
  if (!cell) return Value(kNullImage);
  const std::string_view text = *cell;
  switch (NaturalCType(sqlType)) {
    case SQL_C_BIT:
      if (text == "1" || text == "true") return Value("1");
      if (text == "0" || text == "false") return Value("0");
      return Failure(kNotANumber);
    case SQL_C_STINYINT:
      return ExpectInteger<int8_t>(text);
    case SQL_C_SSHORT:
      return ExpectInteger<int16_t>(text);
    case SQL_C_SLONG:
      return ExpectInteger<int32_t>(text);
    case SQL_C_SBIGINT:
      return ExpectInteger<int64_t>(text);
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: {
      // REAL columns are parsed as double too, so that a number too large for a float can still be
      // told from a text that is no number.
      double value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error == std::errc::result_out_of_range) return Failure(kOutOfRange);
      if (error != std::errc() || end != text.data() + text.size()) return Failure(kNotANumber);
      if (NaturalCType(sqlType) == SQL_C_DOUBLE) return Value(Shortest(value));
      // 1e39 is finite as a double but above the largest float, about 3.4028e38, so it fails with
      // 22003. An infinity written in the text is not an overflow and passes through.
      if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
        return Failure(kOutOfRange);
      }
      return Value(Shortest(static_cast<float>(value)));
    }
    case SQL_C_TYPE_DATE: {
      Datetime date;
      // ParseDate ignores what follows the day, so the size test is what refuses a date with a
      // time after it.
      if (text.size() != 10 || !ParseDate(text, date)) return Failure(kNoSuchDatetime);
      return Value(DateImage(date.year, date.month, date.day));
    }
    case SQL_C_TYPE_TIME: {
      Datetime time;
      if (!ParseTime(text, 0, time)) return Failure(kNoSuchDatetime);
      // 23:59:59.999 gives 23:59:59 with the warning; 12:30:00.000 loses nothing and gives none.
      return {TimeImage(time.hour, time.minute, time.second), {}, time.nanoseconds != 0};
    }
    case SQL_C_TYPE_TIMESTAMP: {
      Datetime at;
      // The size is tested before the separator at index 10 is read, and the time must then run
      // from index 11 to the end of the text.
      if (!ParseDate(text, at) || text.size() < 11 || text[10] != ' ' || !ParseTime(text, 11, at)) {
        return Failure(kNoSuchDatetime);
      }
      return Value(TimestampImage(at));
    }
    case SQL_C_BINARY:
      // Decoding and encoding again settles the case of the digits: 0a1bff becomes 0A1BFF, the
      // form NaturalImage gives.
      return Value(Hex(ExpectedBytes(sqlType, *cell)));
    default:
      return Value(*cell);
  }
}

std::string ExpectedBytes(SQLSMALLINT sqlType, const std::string& text) {
  if (!IsBinary(sqlType)) return text;
  // Values of many kilobytes are read many ways: no conversion call per byte.
  const auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string bytes(text.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(digit(text[2 * i]) * 16 + digit(text[2 * i + 1]));
  }
  return bytes;
}

// The indicator is tested before `value` is touched, because a NULL leaves nothing to read there.
// Beyond that the length counts only for binary data; fixed types are read at their own size, and
// character data must end with a terminator.
std::string NaturalImage(SQLSMALLINT cType, const void* value, SQLLEN length) {
  if (length == SQL_NULL_DATA) return kNullImage;
  switch (cType) {
    case SQL_C_BIT:
      return std::to_string(*static_cast<const unsigned char*>(value));
    case SQL_C_STINYINT:
      return std::to_string(*static_cast<const signed char*>(value));
    case SQL_C_SSHORT:
      return std::to_string(*static_cast<const SQLSMALLINT*>(value));
    case SQL_C_SLONG:
      return std::to_string(*static_cast<const SQLINTEGER*>(value));
    case SQL_C_SBIGINT:
      return std::to_string(*static_cast<const SQLBIGINT*>(value));
    case SQL_C_FLOAT:
      return Shortest(*static_cast<const SQLREAL*>(value));
    case SQL_C_DOUBLE:
      return Shortest(*static_cast<const SQLDOUBLE*>(value));
    case SQL_C_TYPE_DATE: {
      const auto& d = *static_cast<const SQL_DATE_STRUCT*>(value);
      return DateImage(d.year, d.month, d.day);
    }
    case SQL_C_TYPE_TIME: {
      const auto& t = *static_cast<const SQL_TIME_STRUCT*>(value);
      return TimeImage(t.hour, t.minute, t.second);
    }
    case SQL_C_TYPE_TIMESTAMP: {
      const auto& s = *static_cast<const SQL_TIMESTAMP_STRUCT*>(value);
      // The structure's fraction is already in billionths of a second, the unit of Datetime, so it
      // needs no scaling.
      Datetime t{s.year, s.month, s.day, s.hour, s.minute, s.second, static_cast<long>(s.fraction)};
      return TimestampImage(t);
    }
    case SQL_C_BINARY:
      // Built with an explicit length, so zero bytes inside the value are kept.
      return Hex(std::string(static_cast<const char*>(value), static_cast<size_t>(length)));
    default:
      return std::string(static_cast<const char*>(value));
  }
}

SQLLEN FixedOctets(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_BIT:
    case SQL_C_STINYINT:
      return 1;
    case SQL_C_SSHORT:
      return sizeof(SQLSMALLINT);
    case SQL_C_SLONG:
      return sizeof(SQLINTEGER);
    case SQL_C_SBIGINT:
      return sizeof(SQLBIGINT);
    case SQL_C_FLOAT:
      return sizeof(SQLREAL);
    case SQL_C_DOUBLE:
      return sizeof(SQLDOUBLE);
    case SQL_C_TYPE_DATE:
      return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIME:
      return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TYPE_TIMESTAMP:
      return sizeof(SQL_TIMESTAMP_STRUCT);
    default:
      return 0;
  }
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Where char is signed, a byte such as 0xFF would be negative and index before the start of
    // the table. As unsigned, 0x1B splits into 1 and B.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[byte >> 4];
    out[2 * i + 1] = kDigits[byte & 0xf];
  }
  return out;
}

}  // namespace quarlo::testing

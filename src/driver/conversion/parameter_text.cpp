/*
 * Turns values into text through ToString overloads that replace whatever the caller's string
 * held. Dates, times and timestamps are assembled from shared zero-padding helpers, while a
 * numeric structure goes through NumericStructToString, which does its own big-number division.
 * The interval overload alone reads the context, for the kind and the fraction width; the others
 * depend on the value only. No state is kept between calls, so they may come in any order. A year
 * that cannot be written and a GUID of the wrong length are reported by throwing.
 */
#include "driver/conversion/parameter_text.h"

#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "driver/conversion/conversion_messages.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"
#include "platform/c_locale.h"

using quarlo::platform::CFormat;

namespace {

// A field keeps its lowest digits, zero-padded on the left.
std::string Field(unsigned value, unsigned digits) {
  // The modulo bounds the width, since %02u alone would let 123 through as three digits; here it
  // becomes "23".
  return digits == 4 ? CFormat("%04u", value % 10000) : CFormat("%02u", value % 100);
}

// Milliseconds, truncated, at least three digits.
std::string Milliseconds(SQLUINTEGER fraction) { return CFormat("%03u", fraction / 1000000); }

// Four digits cannot state other years, and year 0 does not exist in SQL.
void RequireWritableYear(SQLSMALLINT year) {
  if (year < 1 || year > 9999) {
    THROW_SQL_EXCEPTION(conversion_messages::kDatetimeOverflow,
                        conversion_messages::kDatetimeOverflowState);
  }
}

std::string DateText(SQLSMALLINT year, SQLUSMALLINT month, SQLUSMALLINT day) {
  // Has to come before Field, whose modulo would write the year 10000 as "0000" and accept a
  // negative year once it is cast to unsigned.
  RequireWritableYear(year);
  return Field(static_cast<unsigned>(year), 4) + '-' + Field(month, 2) + '-' + Field(day, 2);
}

std::string TimeText(SQLUSMALLINT hour, SQLUSMALLINT minute, SQLUSMALLINT second) {
  return Field(hour, 2) + ':' + Field(minute, 2) + ':' + Field(second, 2);
}

// Gives the unsigned interval fields the type that %d expects.
int AsSigned(SQLUINTEGER field) { return static_cast<int>(field); }

// The shortest text that reads back as the same value, so a client that reads numbers as text
// gets the number the service sent. NaN and the infinities keep the C library's texts.
template <typename Floating>
std::string ShortestText(Floating value) {
  if (!std::isfinite(value)) return CFormat("%g", static_cast<double>(value));
  // The longest is a double's "-1.2345678901234567e-308".
  char buffer[32];
  // The value keeps its own type here: the float 0.1f gives "0.1", while widened to double it
  // would need many more digits. to_chars writes no terminator, so the length comes from
  // result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

// std::to_string promotes the 8-bit types to int, so 65 is written "65" and not as the character
// 'A'.
void ToString(std::int8_t value, std::string& out, const ConversionContext&) {
  out = std::to_string(value);
}
void ToString(std::uint8_t value, std::string& out, const ConversionContext&) {
  out = std::to_string(value);
}
void ToString(std::int16_t value, std::string& out, const ConversionContext&) {
  out = std::to_string(value);
}
void ToString(std::uint16_t value, std::string& out, const ConversionContext&) {
  out = std::to_string(value);
}
void ToString(std::int32_t value, std::string& out, const ConversionContext&) {
  out = std::to_string(value);
}
void ToString(std::uint32_t value, std::string& out, const ConversionContext&) {
  out = std::to_string(value);
}
void ToString(std::int64_t value, std::string& out, const ConversionContext&) {
  out = std::to_string(value);
}
void ToString(std::uint64_t value, std::string& out, const ConversionContext&) {
  out = std::to_string(value);
}
void ToString(float value, std::string& out, const ConversionContext&) {
  out = ShortestText(value);
}
void ToString(double value, std::string& out, const ConversionContext&) {
  out = ShortestText(value);
}

void ToString(const TimeValue& value, std::string& out, const ConversionContext&) {
  // The fraction is written even when it is 0, as ".000"; 123456789 nanoseconds give ".123".
  out = TimeText(value.hour, value.minute, value.second) + '.' + Milliseconds(value.fraction);
}

void ToString(const DATE_STRUCT& value, std::string& out, const ConversionContext&) {
  out = DateText(value.year, value.month, value.day);
}

void ToString(const TIMESTAMP_STRUCT& value, std::string& out, const ConversionContext&) {
  out = DateText(value.year, value.month, value.day) + ' ' +
        TimeText(value.hour, value.minute, value.second);
  // The test is on nanoseconds, not on the milliseconds written: a fraction of 500 still adds
  // ".000".
  if (value.fraction != 0) out += '.' + Milliseconds(value.fraction);
}

void ToString(const SQL_NUMERIC_STRUCT& value, std::string& out, const ConversionContext&) {
  out = NumericStructToString(value);
}

void ToString(const SQLGUID& value, std::string& out, const ConversionContext&) {
  // The first two bytes of Data4 form the fourth group and the other six the last.
  out = CFormat("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(value.Data1), value.Data2, value.Data3, value.Data4[0],
                value.Data4[1], value.Data4[2], value.Data4[3], value.Data4[4], value.Data4[5],
                value.Data4[6], value.Data4[7]);
  // 32 hexadecimal digits and four hyphens make 36; any other length means the formatting failed.
  if (out.size() != 36) throw SqlException("Failed to convert GUID to string!", "HY000");
}

void ToString(const SQL_INTERVAL_STRUCT& value, std::string& out,
              const ConversionContext& context) {
  // Both names view the same union, so each case may read only the one that belongs to its kind.
  const SQL_YEAR_MONTH_STRUCT& ym = value.intval.year_month;
  const SQL_DAY_SECOND_STRUCT& ds = value.intval.day_second;
  // The fraction width is the fraction precision read unsigned; the text is cut at 31
  // characters, so wider padding than that cannot show.
  const int width = std::min<int>(static_cast<std::uint16_t>(context.fractionPrecision), 40);
  // The fields of the kind only, as an interval literal writes them.
  switch (context.sourceType) {
    case SQL_INTERVAL_YEAR:
      out = CFormat("%d", AsSigned(ym.year));
      break;
    case SQL_INTERVAL_MONTH:
      out = CFormat("%d", AsSigned(ym.month));
      break;
    case SQL_INTERVAL_YEAR_TO_MONTH:
      // The month is not padded, unlike the trailing fields of the day and time kinds: 2 years and
      // 3 months give "2-3".
      out = CFormat("%d-%d", AsSigned(ym.year), AsSigned(ym.month));
      break;
    case SQL_INTERVAL_DAY:
      out = CFormat("%d", AsSigned(ds.day));
      break;
    case SQL_INTERVAL_HOUR:
      out = CFormat("%d", AsSigned(ds.hour));
      break;
    case SQL_INTERVAL_MINUTE:
      out = CFormat("%d", AsSigned(ds.minute));
      break;
    case SQL_INTERVAL_SECOND:
      // The fraction is padded as an integer, neither scaled nor cut: 500 at width 6 gives
      // "000500", and at width 2 it stays "500".
      out = CFormat("%d.%0*d", AsSigned(ds.second), width, AsSigned(ds.fraction));
      break;
    case SQL_INTERVAL_DAY_TO_HOUR:
      out = CFormat("%d %02d", AsSigned(ds.day), AsSigned(ds.hour));
      break;
    case SQL_INTERVAL_DAY_TO_MINUTE:
      out = CFormat("%d %02d:%02d", AsSigned(ds.day), AsSigned(ds.hour), AsSigned(ds.minute));
      break;
    case SQL_INTERVAL_DAY_TO_SECOND:
      out = CFormat("%d %02d:%02d:%02d.%0*d", AsSigned(ds.day), AsSigned(ds.hour),
                    AsSigned(ds.minute), AsSigned(ds.second), width, AsSigned(ds.fraction));
      break;
    case SQL_INTERVAL_HOUR_TO_MINUTE:
      out = CFormat("%d:%02d", AsSigned(ds.hour), AsSigned(ds.minute));
      break;
    case SQL_INTERVAL_HOUR_TO_SECOND:
      out = CFormat("%d:%02d:%02d.%0*d", AsSigned(ds.hour), AsSigned(ds.minute),
                    AsSigned(ds.second), width, AsSigned(ds.fraction));
      break;
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      out = CFormat("%d:%02d.%0*d", AsSigned(ds.minute), AsSigned(ds.second), width,
                    AsSigned(ds.fraction));
      break;
    default:
      out.clear();
      // Returning here skips the sign below, so the text stays empty even for a negative value.
      return;
  }
  // The cut comes before the sign, so a negative text can reach 32 characters.
  if (out.size() > 31) out.resize(31);
  if (value.interval_sign == SQL_TRUE) out.insert(out.begin(), '-');
}

// The structure is taken by value because the division uses up its mantissa.
std::string NumericStructToString(SQL_NUMERIC_STRUCT numeric) {
  // Digits of the 128-bit little-endian mantissa, least significant first, by repeated division.
  std::string digits;
  // The highest non-zero byte, lowered as the quotient shrinks; a zero mantissa takes it to -1 and
  // no digit is produced.
  int top = SQL_MAX_NUMERIC_LEN - 1;
  while (top >= 0 && numeric.val[top] == 0) --top;
  while (top >= 0) {
    unsigned remainder = 0;
    for (int i = top; i >= 0; --i) {
      // One step of long division from the top byte down. For the bytes 0x39, 0x05 (1337), 5
      // leaves remainder 5, then 5 * 256 + 57 = 1337 gives quotient 133 and digit 7. The remainder
      // is at most 9, so the quotient is at most 2559 / 10 = 255 and fits the byte.
      const unsigned current = remainder * 256 + numeric.val[i];
      numeric.val[i] = static_cast<SQLCHAR>(current / 10);
      remainder = current % 10;
    }
    digits.push_back(static_cast<char>('0' + remainder));
    while (top >= 0 && numeric.val[top] == 0) --top;
  }
  if (digits.empty()) digits = "0";
  std::reverse(digits.begin(), digits.end());

  // ODBC marks a negative number with sign 0 and a positive one with 1.
  std::string text = numeric.sign == 0 ? "-" : "";
  const int scale = static_cast<SQLSCHAR>(numeric.scale);
  if (scale <= 0) {
    text += digits;
    // 12 with scale -2 becomes "1200", while zero stays a single "0".
    if (digits != "0") text.append(static_cast<std::size_t>(-scale), '0');
    return text;
  }
  const auto fractionDigits = static_cast<std::size_t>(scale);
  // At least one digit must be left for the whole part: 1337 with scale 2 gives "13.37", but with
  // scale 4 it takes the other branch and gives "0.1337".
  if (digits.size() > fractionDigits) {
    text.append(digits, 0, digits.size() - fractionDigits);
    text += '.';
    text.append(digits, digits.size() - fractionDigits, std::string::npos);
  } else {
    text += "0.";
    // Fills the places between the point and the first digit: 5 with scale 3 needs two zeros,
    // "0.005".
    text.append(fractionDigits - digits.size(), '0');
    text += digits;
  }
  return text;
}

// The parse dispatch: the service's text of one value into the cell's current alternative.

#include <sqlext.h>

#include <charconv>
#include <string>
#include <system_error>
#include <type_traits>

#include "driver/conversion/binary_text.h"
#include "driver/conversion/column.h"
#include "driver/conversion/conversion_messages.h"
#include "driver/conversion/data_types_utils.h"
#include "driver/conversion/date_time_conversions.h"
#include "driver/conversion/decimal_number.h"
#include "driver/conversion/interval_conversions.h"
#include "driver/conversion/number_text_readers.h"
#include "driver/conversion/plain_service_text.h"
#include "driver/conversion/timestamp_text_reader.h"
#include "driver/zyl_logger.h"

namespace {

// Each parse works on a context of its own, so its warnings never reach the application.
ConversionContext ServiceTextContext(std::int16_t sourceType, std::int16_t targetType) {
  ConversionContext context;
  context.sourceType = sourceType;
  context.targetType = targetType;
  context.precision = 38;
  context.fractionPrecision = 6;
  context.fromServiceText = true;
  return context;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The service's usual number forms ("-"? digits, for floating values also "." digits), read with
// std::from_chars. False leaves the text to the general readers, which decide everything else
// (spaces, signs, exponents, fractions of integers, ranges) with their own errors and warnings.
template <typename Number>
bool ReadPlainNumber(std::string_view text, Number& target) {
  // Short enough that no floating value over- or underflows; every integer's range is checked.
  constexpr std::size_t kLongestPlainNumber = 30;
  if (text.empty() || text.size() > kLongestPlainNumber) return false;
  if constexpr (std::is_floating_point_v<Number>) {
    // A digit first (after a '-') and last: read whole in from_chars' fixed form, such a text is
    // exactly a plain number, so the text is read once.
    const std::size_t first = text.front() == '-' ? 1 : 0;
    if (first >= text.size() || !IsDecimalDigit(text[first]) || !IsDecimalDigit(text.back())) {
      return false;
    }
    Number value{};
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    target = value;
    return true;
  } else {
    // from_chars takes exactly that form: a '-' only for a signed type, then digits; the whole
    // text must be taken and in range.
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    target = value;
    return true;
  }
}

// The general readers are kept out of line, so that the usual forms' reading stays a short leaf.
// An integer's text ends with its digits: a fraction, an exponent or a hex form after them makes
// the text no value of the type, however its digits begin.
template <typename Integral>
[[gnu::noinline]] void ParseGeneralIntegral(std::string_view text, Integral& target,
                                            std::int16_t sourceType, std::int16_t targetType) {
  if (text.empty() || !IsDecimalDigit(text.back())) ThrowOnNumericParseError(text);
  const std::size_t digits = text.find_last_not_of("0123456789") + 1;
  if (digits > 0 && text.find_first_not_of(" \t\n\v\f\r+-") < digits) {
    ThrowOnNumericParseError(text);
  }
  ConversionContext context = ServiceTextContext(sourceType, targetType);
  StringToIntegralProxy(std::string(text), target, context);
}

template <typename Integral>
void ParseIntegral(std::string_view text, Integral& target, std::int16_t sourceType,
                   std::int16_t targetType) {
  if (!ReadPlainNumber(text, target)) ParseGeneralIntegral(text, target, sourceType, targetType);
}

// The C library also reads hexadecimal forms, which the service never writes for a number.
template <typename Floating>
[[gnu::noinline]] void ParseGeneralFloating(std::string_view text, Floating& target) {
  if (text.find_first_of("xX") != std::string_view::npos) ThrowOnNumericParseError(text);
  StringToFloatConvert(std::string(text), target);
}

// Year 0 and the hour 24 are in no date, time or timestamp the application's structures hold.
[[noreturn, gnu::noinline]] void ThrowDatetimeOverflow() {
  THROW_SQL_EXCEPTION(conversion_messages::kDatetimeOverflow,
                      conversion_messages::kDatetimeOverflowState);
}

bool DigitsAt(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// dddd-dd-dd, dd:dd:dd with an optional fraction, or the two joined by one blank.
bool HasDatetimeForm(std::string_view text) {
  std::size_t at = 0;
  if (DigitsAt(text, 0, 4) && text.size() >= 10 && text[4] == '-' && DigitsAt(text, 5, 2) &&
      text[7] == '-' && DigitsAt(text, 8, 2)) {
    at = 10;
    if (at == text.size()) return true;
    if (text[at] != ' ') return false;
    ++at;
  }
  if (!(DigitsAt(text, at, 2) && text.size() >= at + 8 && text[at + 2] == ':' &&
        DigitsAt(text, at + 3, 2) && text[at + 5] == ':' && DigitsAt(text, at + 6, 2))) {
    return false;
  }
  at += 8;
  if (at == text.size()) return true;
  // One to nine fraction digits: the fraction's field holds nanoseconds.
  const std::size_t fraction = text.size() - at - 1;
  return text[at] == '.' && fraction >= 1 && fraction <= 9 && DigitsAt(text, at + 1, fraction);
}

// A text of a date's or time's form whose fields no such value has (2023-02-29, the month 13,
// the minute 60) is outside its type, as year 0 and the hour 24 are; any other text is no
// value at all.
template <typename Read>
[[gnu::noinline]] void ReadDatetimeText(std::string_view text, Read read) {
  try {
    read();
  } catch (const SqlException&) {
    if (HasDatetimeForm(text)) ThrowDatetimeOverflow();
    throw;
  }
}

template <typename Floating>
void ParseFloating(std::string_view text, Floating& target) {
  if (!ReadPlainNumber(text, target)) ParseGeneralFloating(text, target);
}

[[gnu::noinline]] void ParseGeneralTimestamp(std::string_view text, TIMESTAMP_STRUCT& target) {
  ConversionContext context = ServiceTextContext(SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP);
  target = TIMESTAMP_STRUCT{};
  ReadDatetimeText(text, [&] { RetrieveTimestampData(text, target, context); });
}

[[gnu::noinline]] void ParseGeneralDate(std::string_view text, DATE_STRUCT& target) {
  ConversionContext context = ServiceTextContext(SQL_TYPE_DATE, SQL_TYPE_DATE);
  DATE_STRUCT date{};
  ReadDatetimeText(text, [&] { ConvertFromStringToDate(text, date, context); });
  target = date;
}

bool IsWord(std::string_view text, std::string_view lowerCaseWord) {
  if (text.size() != lowerCaseWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((text[i] | 0x20) != lowerCaseWord[i]) return false;
  }
  return true;
}

[[gnu::noinline]] std::uint8_t ReadGeneralBooleanText(std::string_view text) {
  if (IsWord(text, "true")) return 1;
  if (IsWord(text, "false")) return 0;
  LOG_MSG("Invalid character value, boolean text of length", text.size());
  THROW_SQL_EXCEPTION(conversion_messages::kInvalidCharacterValue,
                      conversion_messages::kInvalidCharacterValueState);
}

// 1 for true, 0 for false; the service's own lower-case forms first.
inline std::uint8_t ReadBooleanText(std::string_view text) {
  if (text == "true") return 1;
  if (text == "false") return 0;
  return ReadGeneralBooleanText(text);
}

struct ServiceTextParser {
  std::string_view text;

  void operator()(std::int16_t& v) const { ParseIntegral(text, v, SQL_SMALLINT, SQL_C_SHORT); }
  void operator()(std::uint16_t& v) const { ParseIntegral(text, v, SQL_SMALLINT, SQL_C_USHORT); }
  void operator()(std::int32_t& v) const { ParseIntegral(text, v, SQL_INTEGER, SQL_C_SLONG); }
  void operator()(std::uint32_t& v) const { ParseIntegral(text, v, SQL_INTEGER, SQL_C_ULONG); }
  void operator()(std::uint8_t& v) const { ParseIntegral(text, v, SQL_TINYINT, SQL_C_UTINYINT); }
  void operator()(std::int8_t& v) const { ParseIntegral(text, v, SQL_TINYINT, SQL_C_STINYINT); }
  void operator()(std::int64_t& v) const { ParseIntegral(text, v, SQL_BIGINT, SQL_C_SBIGINT); }
  void operator()(std::uint64_t& v) const { ParseIntegral(text, v, SQL_BIGINT, SQL_C_UBIGINT); }
  void operator()(float& v) const { ParseFloating(text, v); }
  void operator()(double& v) const { ParseFloating(text, v); }
  // Appending to the emptied text reuses its capacity, and is a shorter path than assign's.
  void operator()(std::string& v) const {
    v.clear();
    v.append(text);
  }
  void operator()(DecimalText& v) const {
    v.text.clear();
    v.text.append(text);
  }
  void operator()(ByteString& v) const { NormalizeBinaryText(text, v); }

  void operator()(TIMESTAMP_STRUCT& v) const {
    if (!plain_service_text::ReadTimestamp(text, v)) ParseGeneralTimestamp(text, v);
    if (v.year == 0 || v.hour > 23) ThrowDatetimeOverflow();
  }

  // The service writes booleans as "true" and "false"; any letter case is the same value.
  void operator()(BitValue& v) const { v.value = ReadBooleanText(text); }

  // The fraction stays: the time's text gives it back.
  void operator()(TimeValue& v) const {
    ConversionContext context = ServiceTextContext(SQL_TYPE_TIME, SQL_TYPE_TIME);
    TimeValue time{};
    ReadDatetimeText(text, [&] { ConvertFromStringToTimeValue(text, time, context); });
    if (time.hour > 23) ThrowDatetimeOverflow();
    v = time;
  }

  void operator()(DATE_STRUCT& v) const {
    if (!plain_service_text::ReadDate(text, v)) ParseGeneralDate(text, v);
    if (v.year == 0) ThrowDatetimeOverflow();
  }

  void operator()(SQL_NUMERIC_STRUCT& v) const {
    ConversionContext context = ServiceTextContext(SQL_NUMERIC, SQL_NUMERIC);
    context.scale = 0;
    SQL_NUMERIC_STRUCT numeric{};
    StringToNumericStruct(text, numeric, context);
    v = numeric;
  }

  void operator()(SQLGUID& v) const {
    SQLGUID guid{};
    ConvertFromStringToGuid(text, guid);
    v = guid;
  }

  // The cell's kind decides the target: year to month or day to second.
  void operator()(SQL_INTERVAL_STRUCT& v) const {
    const std::int16_t cType = IntervalTypeToCType(v.interval_type);
    ConversionContext context = ServiceTextContext(cType, cType);
    SQL_INTERVAL_STRUCT interval{};
    ConvertTextToInterval(text, interval, context);
    v = interval;
  }
};

}  // namespace

void DataColumn::ParseText(std::string_view text) { std::visit(ServiceTextParser{text}, value); }

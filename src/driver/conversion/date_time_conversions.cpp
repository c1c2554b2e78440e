/*
 * Turns date, time and GUID text, and date and time values already parsed, into ODBC structures.
 * Text for a date or time goes through RetrieveTimestampData into a local TIMESTAMP_STRUCT, is
 * tested for the separator its target needs, and then has the wanted fields copied out. For
 * DATE_STRUCT and TIME_STRUCT targets, a dropped non-zero part sets a warning in the
 * ConversionContext, and the pending flag there becomes the result, so a warning set earlier in
 * the same context also gives 1. Text that is refused leaves by exception before the target is
 * written.
 */
#include "driver/conversion/date_time_conversions.h"

#include <string>

#include "driver/conversion/conversion_messages.h"
#include "driver/conversion/current_local_date.h"
#include "driver/conversion/timestamp_text_reader.h"
#include "driver/zyl_logger.h"

namespace cm = conversion_messages;

namespace {

[[noreturn]] void InvalidText(std::string_view text) {
  LOG_MSG("Invalid character value, date or time text of length", text.size());
  THROW_SQL_EXCEPTION(cm::kInvalidCharacterValue, cm::kInvalidCharacterValueState);
}

void SetTruncationWarning(ConversionContext& context) {
  context.SetWarning(cm::kFractionalTruncation, cm::kFractionalTruncationState);
}

// Gives -1 for a character that is no hex digit; the caller must test for it before joining two
// halves into a byte.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void ConvertFromStringToTimeValue(std::string_view text, TimeValue& target,
                                  ConversionContext& context) {
  TIMESTAMP_STRUCT parsed{};
  RetrieveTimestampData(text, parsed, context);
  // Without this test, text that the reader accepts with no time in it would be delivered as
  // whatever time fields the reader left.
  if (text.find(':') == std::string_view::npos) InvalidText(text);
  target = TimeValue{parsed.hour, parsed.minute, parsed.second, parsed.fraction};
}

std::int16_t ConvertFromStringToTime(std::string_view text, TIME_STRUCT& target,
                                     ConversionContext& context) {
  TimeValue parsed{};
  // TIME_STRUCT has no field for a fraction, so the detour through TimeValue is what lets a lost
  // fraction be noticed.
  ConvertFromStringToTimeValue(text, parsed, context);
  target.hour = parsed.hour;
  target.minute = parsed.minute;
  target.second = parsed.second;
  if (parsed.fraction != 0) SetTruncationWarning(context);
  return context.warningPending ? 1 : 0;
}

std::int16_t ConvertFromStringToDate(std::string_view text, DATE_STRUCT& target,
                                     ConversionContext& context) {
  TIMESTAMP_STRUCT parsed{};
  RetrieveTimestampData(text, parsed, context);
  if (text.find('-') == std::string_view::npos) InvalidText(text);
  target.year = parsed.year;
  target.month = parsed.month;
  target.day = parsed.day;
  // "2024-05-06 00:00:00" loses nothing and sets no warning here.
  if (parsed.hour != 0 || parsed.minute != 0 || parsed.second != 0 || parsed.fraction != 0) {
    SetTruncationWarning(context);
  }
  return context.warningPending ? 1 : 0;
}

std::int16_t ConvertFromStringToGuid(std::string_view text, SQLGUID& target) {
  const std::size_t first = text.find_first_not_of(' ');
  const std::string_view trimmed = first == std::string_view::npos
                                       ? std::string_view{}
                                       : text.substr(first, text.find_last_not_of(' ') - first + 1);
  // Thirty-two hex digits and four hyphens make 36. The test also keeps trimmed[i + 1] below
  // within bounds, and all-blank text arrives here as an empty view and fails.
  if (trimmed.size() != 36) InvalidText(text);
  unsigned char bytes[16];
  std::size_t count = 0;
  // Each turn reads one pair of digits. At a hyphen position i first steps over the hyphen, so
  // pairs start at 6, 9, 11, 14 and so on, and the 16 turns fill bytes exactly.
  for (std::size_t i = 0; i < trimmed.size(); i += 2) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (trimmed[i] != '-') InvalidText(text);
      ++i;
    }
    const int high = HexValue(trimmed[i]);
    const int low = HexValue(trimmed[i + 1]);
    if (high < 0 || low < 0) InvalidText(text);
    bytes[count++] = static_cast<unsigned char>(high * 16 + low);
  }
  // Shifts make the value independent of the host's byte order: "00112233" becomes 0x00112233.
  target.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 |
                 static_cast<std::uint32_t>(bytes[1]) << 16 |
                 static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  target.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  target.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) target.Data4[i] = bytes[8 + i];
  return 0;
}

std::int16_t TimestampToDate(const TIMESTAMP_STRUCT& source, DATE_STRUCT& target,
                             ConversionContext& context) {
  target.year = source.year;
  target.month = source.month;
  target.day = source.day;
  if (source.hour != 0 || source.minute != 0 || source.second != 0 || source.fraction != 0) {
    SetTruncationWarning(context);
  }
  return context.warningPending ? 1 : 0;
}

std::int16_t TimestampToTime(const TIMESTAMP_STRUCT& source, TIME_STRUCT& target,
                             ConversionContext& context) {
  target.hour = source.hour;
  target.minute = source.minute;
  target.second = source.second;
  if (source.fraction != 0) SetTruncationWarning(context);
  return context.warningPending ? 1 : 0;
}

std::int16_t TimeToTimestamp(const TimeValue& source, TIMESTAMP_STRUCT& target) {
  // The date is read at the moment of conversion, so the same time converted after midnight gives
  // a different timestamp.
  const DATE_STRUCT today = GetCurrentLocalDate();
  target.year = today.year;
  target.month = today.month;
  target.day = today.day;
  target.hour = source.hour;
  target.minute = source.minute;
  target.second = source.second;
  target.fraction = 0;
  return 0;
}

std::int16_t DateToTimestamp(const DATE_STRUCT& source, TIMESTAMP_STRUCT& target) {
  // Clearing the structure first makes the time of day midnight with no fraction.
  target = TIMESTAMP_STRUCT{};
  target.year = source.year;
  target.month = source.month;
  target.day = source.day;
  return 0;
}

/*
 * Turns the service's text for a date, a time or both into a TIMESTAMP_STRUCT.
 * RetrieveTimestampData trims the blanks and picks the form, then the date and time readers
 * consume one shared TextCursor from left to right, so the calls must follow the order of the
 * text. Fields are stored as they are read, so a throw can leave the structure partly filled.
 */
#include "driver/conversion/timestamp_text_reader.h"

#include "driver/conversion/conversion_messages.h"
#include "driver/conversion/current_local_date.h"
#include "driver/zyl_logger.h"

namespace cm = conversion_messages;

namespace {

[[noreturn]] void ThrowInvalidCharacterValue() {
  THROW_SQL_EXCEPTION(cm::kInvalidCharacterValue, cm::kInvalidCharacterValueState);
}

// Needs at least one character left, because left is unsigned and would wrap at 0. Callers test
// the length first.
char Take(TextCursor& cursor) {
  --cursor.left;
  return *cursor.position++;
}

int ReadField(TextCursor& cursor, int digits, int lowest, int highest) {
  int value = 0;
  for (int i = 0; i < digits; ++i) value = value * 10 + CharToDigit(Take(cursor));
  CheckBoundariesAndThrowOnMiss(value, lowest, highest);
  return value;
}

}  // namespace

int CharToDigit(char c) {
  if (c < '0' || c > '9') ThrowInvalidCharacterValue();
  return c - '0';
}

void CheckBoundariesAndThrowOnMiss(int value, int lowest, int highest) {
  if (value < lowest || value > highest) ThrowInvalidCharacterValue();
}

void HandleCharAndThrowOnMiss(char c, char expected) {
  if (c != expected) ThrowInvalidCharacterValue();
}

void RetrieveDateFromString(TextCursor& cursor, TIMESTAMP_STRUCT& timestamp) {
  if (cursor.left < 10) ThrowInvalidCharacterValue();
  timestamp.year = static_cast<SQLSMALLINT>(ReadField(cursor, 4, 0, 9999));
  HandleCharAndThrowOnMiss(Take(cursor), '-');
  timestamp.month = static_cast<SQLUSMALLINT>(ReadField(cursor, 2, 1, 12));
  HandleCharAndThrowOnMiss(Take(cursor), '-');
  timestamp.day = static_cast<SQLUSMALLINT>(ReadField(cursor, 2, 1, 31));
  // Month has passed its 1 to 12 check by now, which keeps the table index in range. Day 30 of
  // month 2 passes 1 to 31 above but fails here.
  CheckBoundariesAndThrowOnMiss(timestamp.day, 1, DaysInMonth(timestamp.year, timestamp.month));
}

void RetrieveTimeFromString(TextCursor& cursor, TIMESTAMP_STRUCT& timestamp) {
  if (cursor.left < 8) ThrowInvalidCharacterValue();
  timestamp.hour = static_cast<SQLUSMALLINT>(ReadField(cursor, 2, 0, 24));
  HandleCharAndThrowOnMiss(Take(cursor), ':');
  timestamp.minute = static_cast<SQLUSMALLINT>(ReadField(cursor, 2, 0, 59));
  HandleCharAndThrowOnMiss(Take(cursor), ':');
  timestamp.second = static_cast<SQLUSMALLINT>(ReadField(cursor, 2, 0, 59));
}

void RetrieveTimestampData(std::string_view text, TIMESTAMP_STRUCT& timestamp,
                           ConversionContext& context) {
  const std::size_t first = text.find_first_not_of(' ');
  text = first == std::string_view::npos ? std::string_view{} : text.substr(first);
  // For blank text the search gives npos, and npos + 1 is 0, so the view stays empty and fails the
  // length check.
  text = text.substr(0, text.find_last_not_of(' ') + 1);
  // 8 is the length of "hh:mm:ss"; 29 is 10 + 1 + 8 + 1 + 9, a full timestamp with nine fraction
  // digits.
  if (text.size() < 8 || text.size() > 29) ThrowInvalidCharacterValue();

  TextCursor cursor{text.data(), text.size()};
  if (text.find('-') == std::string_view::npos) {
    const DATE_STRUCT today = GetCurrentLocalDate();
    timestamp.year = today.year;
    timestamp.month = today.month;
    timestamp.day = today.day;
  } else {
    RetrieveDateFromString(cursor, timestamp);
    // A date alone leaves the time fields and the fraction at the caller's starting values.
    if (cursor.left == 0) return;
    HandleCharAndThrowOnMiss(Take(cursor), ' ');
  }
  if (cursor.left == 0) return;
  RetrieveTimeFromString(cursor, timestamp);
  timestamp.fraction = 0;
  if (cursor.left == 0) return;
  HandleCharAndThrowOnMiss(Take(cursor), '.');

  // Nine positions give nanoseconds; digits beyond the precision are counted, not kept. Nothing
  // may follow the ninth.
  SQLUINTEGER fraction = 0;
  int taken = 0;
  int counted = 0;
  for (int position = 0; position < 9; ++position) {
    // Scaling goes on after the text or the precision runs out: ".25" gives 2, then 25, and seven
    // positions later 250000000.
    fraction *= 10;
    if (cursor.left == 0) continue;
    const int digit = CharToDigit(Take(cursor));
    if (taken < context.precision) {
      fraction += static_cast<SQLUINTEGER>(digit);
      ++taken;
    }
    ++counted;
  }
  if (cursor.left != 0) ThrowInvalidCharacterValue();
  timestamp.fraction = fraction;
  // With precision 3, ".123456" keeps 123000000 and counts 6, so the warning is set. Digits are
  // cut, not rounded, and surplus zeros count too.
  if (counted > context.precision) {
    context.SetWarning(cm::kFractionalTruncation, cm::kFractionalTruncationState);
  }
}

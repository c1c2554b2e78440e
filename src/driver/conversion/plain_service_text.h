#pragma once
// The service's usual texts of a date or a timestamp, read in one pass straight into the cell's
// value: no allocation, no conversion context. Each reader returns false for any other text and
// then leaves the target alone; the general readers decide such a text with their own errors and
// warnings. A text a reader accepts gives exactly what the general reader gives for it.

#include <sqltypes.h>

#include <cstddef>
#include <string_view>

#include "driver/conversion/timestamp_text_reader.h"

namespace plain_service_text {

inline bool DigitAt(const char* text, unsigned& digit) {
  digit = static_cast<unsigned>(static_cast<unsigned char>(*text)) - '0';
  return digit <= 9;
}

// `Count` decimal digits from `text` on.
template <int Count>
bool ReadDigits(const char* text, unsigned& value) {
  value = 0;
  for (int i = 0; i < Count; ++i) {
    unsigned digit;
    if (!DigitAt(text + i, digit)) return false;
    value = value * 10 + digit;
  }
  return true;
}

// "yyyy-mm-dd" at `text`, a day its month has.
inline bool ReadDateFields(const char* text, SQLSMALLINT& year, SQLUSMALLINT& month,
                           SQLUSMALLINT& day) {
  unsigned y;
  unsigned m;
  unsigned d;
  if (!ReadDigits<4>(text, y) || text[4] != '-' || !ReadDigits<2>(text + 5, m) || text[7] != '-' ||
      !ReadDigits<2>(text + 8, d)) {
    return false;
  }
  if (m < 1 || m > 12 || d < 1 ||
      static_cast<int>(d) > DaysInMonth(static_cast<int>(y), static_cast<int>(m))) {
    return false;
  }
  year = static_cast<SQLSMALLINT>(y);
  month = static_cast<SQLUSMALLINT>(m);
  day = static_cast<SQLUSMALLINT>(d);
  return true;
}

// "yyyy-mm-dd".
inline bool ReadDate(std::string_view text, DATE_STRUCT& target) {
  if (text.size() != 10) return false;
  DATE_STRUCT date;
  if (!ReadDateFields(text.data(), date.year, date.month, date.day)) return false;
  target = date;
  return true;
}

// "yyyy-mm-dd hh:mm:ss" with "." and one to nine fraction digits or without; every fraction digit
// is kept, as the service's own text asks. The hour 24 is read as the general reader reads it.
inline bool ReadTimestamp(std::string_view text, TIMESTAMP_STRUCT& target) {
  constexpr std::size_t kWholeSeconds = 19;
  if (text.size() != kWholeSeconds && (text.size() < kWholeSeconds + 2 || text.size() > 29)) {
    return false;
  }
  const char* const s = text.data();
  TIMESTAMP_STRUCT timestamp;
  unsigned hour;
  unsigned minute;
  unsigned second;
  if (!ReadDateFields(s, timestamp.year, timestamp.month, timestamp.day) || s[10] != ' ' ||
      !ReadDigits<2>(s + 11, hour) || s[13] != ':' || !ReadDigits<2>(s + 14, minute) ||
      s[16] != ':' || !ReadDigits<2>(s + 17, second) || hour > 24 || minute > 59 || second > 59) {
    return false;
  }
  unsigned fraction = 0;
  if (text.size() > kWholeSeconds) {
    // Nanoseconds: the digits given, scaled by the positions left of the nine.
    static constexpr unsigned kScale[] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                          10000,      1000,      100,      10,      1};
    if (s[kWholeSeconds] != '.') return false;
    for (std::size_t i = kWholeSeconds + 1; i < text.size(); ++i) {
      unsigned digit;
      if (!DigitAt(s + i, digit)) return false;
      fraction = fraction * 10 + digit;
    }
    fraction *= kScale[text.size() - kWholeSeconds - 1];
  }
  timestamp.hour = static_cast<SQLUSMALLINT>(hour);
  timestamp.minute = static_cast<SQLUSMALLINT>(minute);
  timestamp.second = static_cast<SQLUSMALLINT>(second);
  timestamp.fraction = fraction;
  target = timestamp;
  return true;
}

}  // namespace plain_service_text

#pragma once
// The timestamp grammar of the service's text: "yyyy-mm-dd", "hh:mm:ss" (today's date) or
// "yyyy-mm-dd hh:mm:ss[.fffffffff]", surrounded by any number of blanks.

#include <sqltypes.h>

#include <cstddef>
#include <string_view>

#include "driver/conversion/conversion_context.h"

struct TextCursor {
  const char* position;
  std::size_t left;
};

// Parses into a structure whose fields hold the starting values. At most context.precision
// fraction digits are kept; more leave 01S07 in the context.
void RetrieveTimestampData(std::string_view text, TIMESTAMP_STRUCT& timestamp,
                           ConversionContext& context);

// "yyyy-mm-dd" into year, month and day.
void RetrieveDateFromString(TextCursor& cursor, TIMESTAMP_STRUCT& timestamp);

// "hh:mm:ss" into hour, minute and second.
void RetrieveTimeFromString(TextCursor& cursor, TIMESTAMP_STRUCT& timestamp);

// The days of a month (1 to 12): no 30 February, no 31 April, no 29 February outside a leap year.
inline int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The value of a digit; anything else fails with 22018.
int CharToDigit(char c);

// lowest <= value <= highest, else 22018.
void CheckBoundariesAndThrowOnMiss(int value, int lowest, int highest);

// The character must be the expected one, else 22018.
void HandleCharAndThrowOnMiss(char c, char expected);

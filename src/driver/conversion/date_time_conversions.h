#pragma once
// Text and date/time values into DATE_STRUCT, TIME_STRUCT, TIMESTAMP_STRUCT and SQLGUID. Each
// returns 0, or 1 with 01S07 pending in the context when a part of the value was dropped.

#include <sqltypes.h>

#include <cstdint>
#include <string_view>

#include "driver/conversion/column_value.h"
#include "driver/conversion/conversion_context.h"

// The timestamp grammar; the text must hold a time (':'), else 22018. A fraction is dropped.
std::int16_t ConvertFromStringToTime(std::string_view text, TIME_STRUCT& target,
                                     ConversionContext& context);
// The same into a time value, which keeps the fraction (nanoseconds); nothing is dropped.
void ConvertFromStringToTimeValue(std::string_view text, TimeValue& target,
                                  ConversionContext& context);
// The timestamp grammar; the text must hold a date ('-'), else 22018. A time of day is dropped.
std::int16_t ConvertFromStringToDate(std::string_view text, DATE_STRUCT& target,
                                     ConversionContext& context);
// The 8-4-4-4-12 form in either letter case, blanks around it allowed; anything else fails with
// 22018.
std::int16_t ConvertFromStringToGuid(std::string_view text, SQLGUID& target);

std::int16_t TimestampToDate(const TIMESTAMP_STRUCT& source, DATE_STRUCT& target,
                             ConversionContext& context);
std::int16_t TimestampToTime(const TIMESTAMP_STRUCT& source, TIME_STRUCT& target,
                             ConversionContext& context);
// Today's local date with the time; the time's own fraction is not carried.
std::int16_t TimeToTimestamp(const TimeValue& source, TIMESTAMP_STRUCT& target);
std::int16_t DateToTimestamp(const DATE_STRUCT& source, TIMESTAMP_STRUCT& target);

#pragma once
// Calendar conversions of the C runtime, in their thread-safe forms that fill a caller's record.

#include <cstdint>
#include <ctime>

namespace Zyl::Time {

// Fills the fields of the UTC (local) time `seconds` after the epoch; false when it cannot.
bool BreakDownUtc(int64_t seconds, std::tm& fields);
bool BreakDownLocal(int64_t seconds, std::tm& fields);

// Seconds since the epoch of fields read as UTC, out-of-range fields normalised; -1 when the
// platform cannot convert them.
int64_t UtcCalendarToSeconds(std::tm& fields);

// The same for fields read as local time, daylight saving decided by the platform when the field
// says -1.
int64_t LocalCalendarToSeconds(std::tm& fields);

}  // namespace Zyl::Time

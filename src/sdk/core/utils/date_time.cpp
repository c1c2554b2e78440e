/*
 * Converts between ticks and milliseconds, seconds, clock time points and text. Output goes
 * through FormatUtc, which floors ticks to whole seconds before the calendar is worked out. Input
 * text goes through Parse, which picks a parser from the requested format, turns its fields and
 * zone into UTC seconds and scales those to ticks. Scaling and the time arithmetic saturate at the
 * 64-bit limits, and a failed parse shows only in the valid flag, as ticks 0 is also the epoch.
 */
#include "sdk/core/utils/date_time.h"

#include <cstring>

#include "platform/c_locale.h"
#include "platform/clock.h"
#include "sdk/core/platform/time.h"
#include "sdk/core/utils/date_parser.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Utils {
namespace {

constexpr int64_t kMaxTicks = INT64_MAX;
constexpr int64_t kMinTicks = INT64_MIN;

// Arithmetic on ticks saturates instead of overflowing: a far-off time stays far off.
int64_t SaturatingMultiply(int64_t value, int64_t factor) {
  int64_t result;
  // The factors used here are positive, so the sign of value alone tells which limit was passed.
  if (__builtin_mul_overflow(value, factor, &result)) return (value < 0) ? kMinTicks : kMaxTicks;
  return result;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t result;
  // A sum can overflow only when both operands have the same sign, so looking at b is enough.
  if (__builtin_add_overflow(a, b, &result)) return (b < 0) ? kMinTicks : kMaxTicks;
  return result;
}

// Whole seconds toward minus infinity, so times before 1970 format as the second they lie in.
int64_t FloorSeconds(int64_t ticks) {
  int64_t seconds = ticks / DateTime::kTicksPerSecond;
  // Division truncates toward zero, so tick -1 would land in second 0; the negative remainder
  // moves it to -1, which is 23:59:59 on 31 December 1969.
  if (ticks % DateTime::kTicksPerSecond < 0) --seconds;
  return seconds;
}

std::string FormatUtc(int64_t ticks, const char* pattern) {
  std::tm fields{};
  if (pattern == nullptr || !Time::BreakDownUtc(FloorSeconds(ticks), fields)) return {};
  char buffer[100];
  const size_t length = quarlo::platform::CStrFTime(buffer, sizeof buffer, pattern, fields);
  return std::string(buffer, length);
}

}  // namespace

DateTime::DateTime(int64_t millisSinceEpoch)
    : ticks_(SaturatingMultiply(millisSinceEpoch, kTicksPerMilli)) {}

DateTime::DateTime(double secondsSinceEpoch) {
  const double millis = secondsSinceEpoch * 1000.0;
  // A double outside the 64-bit range (or NaN) cannot be converted; it saturates instead.
  int64_t whole;
  // NaN is the one value unequal to itself and becomes 0. The upper limit rounds to 2^63 as a
  // double, so >= also catches the first value that would not fit the cast.
  if (!(millis == millis)) {
    whole = 0;
  } else if (millis >= 9223372036854775807.0) {
    whole = INT64_MAX;
  } else if (millis <= -9223372036854775808.0) {
    whole = INT64_MIN;
  } else {
    whole = static_cast<int64_t>(millis);
  }
  ticks_ = SaturatingMultiply(whole, kTicksPerMilli);
}

DateTime::DateTime(std::chrono::system_clock::time_point timepoint)
    : ticks_(std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
                 timepoint.time_since_epoch())
                 .count()) {}

DateTime::DateTime(const std::string& timestamp, DateFormat format) {
  Parse(timestamp.data(), timestamp.size(), format);
}

DateTime::DateTime(const char* timestamp, DateFormat format) {
  // A null pointer is read as an empty text, which no parser accepts, so the result is invalid and
  // strlen never sees null.
  Parse(timestamp != nullptr ? timestamp : "", timestamp != nullptr ? std::strlen(timestamp) : 0,
        format);
}

DateTime DateTime::Now() { return DateTime(quarlo::platform::CurrentClock().Now()); }

// Sets the ticks without scaling. The valid flag keeps its default of true, so a sum or difference
// does not carry over the flag of its operand.
DateTime DateTime::FromTicks(int64_t ticks) {
  DateTime result;
  result.ticks_ = ticks;
  return result;
}

DateTime DateTime::operator+(std::chrono::milliseconds duration) const {
  return FromTicks(SaturatingAdd(ticks_, SaturatingMultiply(duration.count(), kTicksPerMilli)));
}

DateTime DateTime::operator-(std::chrono::milliseconds duration) const {
  const int64_t delta = SaturatingMultiply(duration.count(), kTicksPerMilli);
  // The smallest 64-bit value has no positive counterpart, so negating it would overflow; the
  // largest value is added in its place.
  return FromTicks(delta == kMinTicks ? SaturatingAdd(ticks_, kMaxTicks)
                                      : SaturatingAdd(ticks_, -delta));
}

int64_t DateTime::Diff(const DateTime& first, const DateTime& second) {
  int64_t difference;
  if (__builtin_sub_overflow(first.ticks_, second.ticks_, &difference)) {
    // The subtraction overflows only for operands of opposite sign, so comparing them gives the
    // direction of the limit.
    return first.ticks_ < second.ticks_ ? INT64_MIN / kTicksPerMilli : INT64_MAX / kTicksPerMilli;
  }
  return difference / kTicksPerMilli;
}

int DateTime::GetHour(bool localTime) const {
  std::tm fields{};
  const int64_t seconds = FloorSeconds(ticks_);
  const bool ok =
      localTime ? Time::BreakDownLocal(seconds, fields) : Time::BreakDownUtc(seconds, fields);
  // A failed conversion also gives 0, which callers cannot tell from midnight.
  return ok ? fields.tm_hour : 0;
}

std::string DateTime::ToGmtString(DateFormat format) const {
  switch (format) {
    case DateFormat::RFC822: {
      std::string text = FormatUtc(ticks_, "%a, %d %b %Y %H:%M:%S");
      // The suffix is added only to a real text, so a failure stays an empty string.
      return text.empty() ? text : text + " GMT";
    }
    case DateFormat::ISO_8601:
      return FormatUtc(ticks_, "%Y-%m-%dT%H:%M:%SZ");
    case DateFormat::ISO_8601_BASIC:
      return FormatUtc(ticks_, "%Y%m%dT%H%M%SZ");
    default:
      return {};
  }
}

std::string DateTime::ToGmtString(const char* pattern) const { return FormatUtc(ticks_, pattern); }

std::string DateTime::CalculateGmtTimestamp(const char* pattern) {
  return Now().ToGmtString(pattern);
}

std::string DateTime::CalculateGmtTimestampWithMs() {
  // The clock is read once, so the seconds and the milliseconds come from the same instant even at
  // a second boundary.
  const int64_t ticks = Now().ticks_;
  // Subtracting the floored second keeps this within 0 to 999, before 1970 too: 12345678 ticks
  // leave 2345678, which is 234 ms.
  const int64_t millisInSecond = (ticks - FloorSeconds(ticks) * kTicksPerSecond) / kTicksPerMilli;
  return FormatUtc(ticks, "%Y-%m-%d %H:%M:%S") +
         quarlo::platform::CFormat(".%03d", static_cast<int>(millisInSecond));
}

void DateTime::Parse(const char* timestamp, size_t length, DateFormat format) {
  // Set to the failed state first, so that each early return below leaves ticks 0 and an invalid
  // flag.
  ticks_ = 0;
  valid_ = false;
  const std::string_view text(timestamp, length);
  if (text.size() > DateParser::kMaxLength) {
    // Measured once here so that AutoDetect warns once, not once per parser.
    ZYL_LOG(Warn, "DateTime", "Incoming String to parse too long with length: %zu", text.size());
    return;
  }
  // The parsers only borrow the characters, which outlive them here. Each format has its own
  // object because a parser cannot be run twice.
  RFC822DateParser rfc822(text);
  ISO_8601DateParser iso(text);
  ISO_8601BasicDateParser basic(text);
  DateParser* parser = nullptr;
  switch (format) {
    case DateFormat::RFC822:
      parser = &rfc822;
      break;
    case DateFormat::ISO_8601:
      parser = &iso;
      break;
    case DateFormat::ISO_8601_BASIC:
      parser = &basic;
      break;
    case DateFormat::AutoDetect:
      // The first success wins. The order cannot change the result: RFC 822 starts with a letter,
      // and the fifth character is "-" in one ISO form and a digit in the other.
      for (DateParser* candidate :
           {static_cast<DateParser*>(&rfc822), static_cast<DateParser*>(&iso),
            static_cast<DateParser*>(&basic)}) {
        candidate->Parse();
        if (candidate->WasParseSuccessful()) {
          parser = candidate;
          break;
        }
      }
      if (parser == nullptr) return;
      break;
  }
  if (parser == nullptr) return;
  // AutoDetect has already run the winner; a second run would start in its final state and fail.
  if (format != DateFormat::AutoDetect) parser->Parse();
  if (!parser->WasParseSuccessful()) return;

  int64_t seconds;
  // Must come before the IsUtc test, because an RFC 822 text with a numeric offset still reports
  // UTC and its offset would be lost.
  if (parser->HasOffset()) {
    if (parser->OffsetSeconds() != 0) {
      ZYL_LOG(Warn, "DateTime",
              "Non-UTC timestamp detected. This is always a bug. Make the world a better place "
              "and fix whatever sent you this timestamp: %s",
              std::string(text).c_str());
    }
    // The offset is seconds east of UTC, so it is subtracted: 08:05:09 +0530 becomes 02:35:09 UTC.
    seconds = Time::UtcCalendarToSeconds(parser->Fields()) - parser->OffsetSeconds();
  } else if (parser->IsUtc()) {
    seconds = Time::UtcCalendarToSeconds(parser->Fields());
  } else {
    ZYL_LOG(Warn, "DateTime",
            "Non-UTC timestamp detected. This is always a bug. Make the world a better place and "
            "fix whatever sent you this timestamp: %s",
            std::string(text).c_str());
    // Only RFC 822 texts with an unrecognised zone get here, as the ISO parsers reject such zones;
    // the fields are read in this machine's local time.
    seconds = Time::LocalCalendarToSeconds(parser->Fields());
  }
  ticks_ = SaturatingMultiply(seconds, kTicksPerSecond);
  valid_ = true;
}

}  // namespace Zyl::Utils

#pragma once
// The SDK's one point-in-time type: a signed count of 100-nanosecond ticks since the Unix epoch,
// with RFC 822 and ISO 8601 text forms and their parsers.

#include <chrono>
#include <cstdint>
#include <string>

namespace Zyl::Utils {

enum class DateFormat { RFC822 = 0, ISO_8601 = 1, ISO_8601_BASIC = 2, AutoDetect = 3 };

class DateTime {
 public:
  DateTime() = default;
  explicit DateTime(int64_t millisSinceEpoch);
  // Parts of a millisecond are dropped.
  explicit DateTime(double secondsSinceEpoch);
  explicit DateTime(std::chrono::system_clock::time_point timepoint);
  // A text that does not parse gives ticks 0 and WasParseSuccessful() false.
  DateTime(const std::string& timestamp, DateFormat format);
  DateTime(const char* timestamp, DateFormat format);

  static DateTime Now();

  bool WasParseSuccessful() const { return valid_; }

  // Comparisons look at the ticks only, never at the valid flag.
  bool operator==(const DateTime& other) const { return ticks_ == other.ticks_; }
  bool operator!=(const DateTime& other) const { return ticks_ != other.ticks_; }
  bool operator<(const DateTime& other) const { return ticks_ < other.ticks_; }
  bool operator<=(const DateTime& other) const { return ticks_ <= other.ticks_; }
  bool operator>(const DateTime& other) const { return ticks_ > other.ticks_; }
  bool operator>=(const DateTime& other) const { return ticks_ >= other.ticks_; }

  DateTime operator+(std::chrono::milliseconds duration) const;
  DateTime operator-(std::chrono::milliseconds duration) const;
  // Milliseconds from `other` to this, truncated toward zero.
  int64_t operator-(const DateTime& other) const { return Diff(*this, other); }
  static int64_t Diff(const DateTime& first, const DateTime& second);

  int64_t Ticks() const { return ticks_; }
  int64_t Millis() const { return ticks_ / kTicksPerMilli; }
  int64_t Seconds() const { return ticks_ / kTicksPerSecond; }

  // The hour of the day (0-23) in local time when `localTime` is set, else in UTC.
  int GetHour(bool localTime) const;

  // Whole seconds, English day and month names whatever the process locale; AutoDetect gives "".
  std::string ToGmtString(DateFormat format) const;
  // strftime pattern in UTC; "" when the text would not fit in 100 characters.
  std::string ToGmtString(const char* pattern) const;

  static std::string CalculateGmtTimestamp(const char* pattern);
  // "yyyy-mm-dd hh:mm:ss.mmm" in UTC: the time stamp of every log line.
  static std::string CalculateGmtTimestampWithMs();

  static constexpr int64_t kTicksPerMilli = 10000;
  static constexpr int64_t kTicksPerSecond = 10000000;

 private:
  static DateTime FromTicks(int64_t ticks);
  void Parse(const char* timestamp, size_t length, DateFormat format);

  int64_t ticks_ = 0;
  bool valid_ = true;
};

}  // namespace Zyl::Utils

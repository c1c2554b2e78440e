/*
 * Checks how date texts are read and written and how clock ticks are converted. Reading tests
 * compare timestamps with one known moment, and writing tests turn the same moment back into text.
 * Tests of the current time install a fixed clock through a scoped override, so their expected
 * values are exact. The monotonic test reads the real high-resolution clock.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/clock.h>
#include <zyl/common/date_time.h>
#include <zyl/common/error.h>

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <string>

#include "platform/clock.h"

namespace {

// Freezes the wall clock at one moment. Steady time still runs for real, and a sleep returns at
// once.
class FixedClock : public quarlo::platform::Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point now) : now_(now) {}
  std::chrono::system_clock::time_point Now() const override { return now_; }
  std::chrono::steady_clock::time_point SteadyNow() const override {
    return std::chrono::steady_clock::now();
  }
  void SleepFor(std::chrono::milliseconds) override {}

 private:
  std::chrono::system_clock::time_point now_;
};

constexpr int64_t kTuesday = 1398796238;  // 2014-04-29T18:30:38Z

TEST(RuntimeDateTimeTest, ReadsTheKnownForms) {
  // An offset is taken away to reach UTC: +0200 puts the moment 7200 seconds earlier, -0130 puts
  // it 5400 later. A date alone means midnight, and 18:30:38 is 18 * 3600 + 30 * 60 + 38 = 66638
  // seconds after it. The two-digit year 14 reads as 2014.
  const struct Case {
    const char* text;
    zyl_date_format format;
    int64_t timestamp;
  } cases[] = {
      {"Tue, 29 Apr 2014 18:30:38 GMT", ZYL_DATE_FORMAT_RFC822, kTuesday},
      {"29 Apr 2014 18:30:38 GMT", ZYL_DATE_FORMAT_RFC822, kTuesday},
      {"Tue, 29 Apr 14 18:30:38 utc", ZYL_DATE_FORMAT_RFC822, kTuesday},
      {"Tue, 29 April 2014 18:30:38 UT", ZYL_DATE_FORMAT_RFC822, kTuesday},
      {"Tue, 29 Apr 2014 18:30:38 +0200", ZYL_DATE_FORMAT_RFC822, kTuesday - 7200},
      {"Tue, 29 Apr 2014 18:30:38 -0130", ZYL_DATE_FORMAT_RFC822, kTuesday + 5400},
      {"2014-04-29T18:30:38Z", ZYL_DATE_FORMAT_ISO_8601, kTuesday},
      {"2014-04-29T18:30:38.123Z", ZYL_DATE_FORMAT_ISO_8601, kTuesday},
      {"2014-04-29T183038Z", ZYL_DATE_FORMAT_ISO_8601, kTuesday},
      {"2014-04-29", ZYL_DATE_FORMAT_ISO_8601, kTuesday - 66638},
      {"20140429T183038Z", ZYL_DATE_FORMAT_ISO_8601_BASIC, kTuesday},
      {"20140429T183038123Z", ZYL_DATE_FORMAT_ISO_8601_BASIC, kTuesday},
      {"20140429", ZYL_DATE_FORMAT_ISO_8601_BASIC, kTuesday - 66638},
      {"Tue, 29 Apr 2014 18:30:38 GMT", ZYL_DATE_FORMAT_AUTO_DETECT, kTuesday},
      {"20140429T183038Z", ZYL_DATE_FORMAT_AUTO_DETECT, kTuesday},
  };
  for (const Case& c : cases) {
    zyl_date_time dt;
    const zyl_byte_cursor text = zyl_byte_cursor_from_c_str(c.text);
    ASSERT_EQ(zyl_date_time_init_from_str_cursor(&dt, &text, c.format), 0) << c.text;
    EXPECT_EQ(dt.timestamp, c.timestamp) << c.text;
    // A fraction such as .123 is accepted but not kept.
    EXPECT_EQ(dt.milliseconds, 0) << c.text;
    // The flag is set for the rows with an offset as well, since the offset is already worked into
    // the timestamp.
    EXPECT_TRUE(dt.utc_assumed) << c.text;
  }
  zyl_date_time dt;
  const zyl_byte_cursor text = zyl_byte_cursor_from_c_str("Tue, 29 Apr 2014 18:30:38 GMT");
  zyl_date_time_init_from_str_cursor(&dt, &text, ZYL_DATE_FORMAT_RFC822);
  EXPECT_STREQ(dt.tz, "GMT");
  EXPECT_EQ(dt.gmt_time.tm_hour, 18);
}

TEST(RuntimeDateTimeTest, RefusesWhatNoFormReads) {
  // The 101-character text fails with its own error, before any question of form. The basic form
  // takes a fraction only without a dot, a time needs a zone, and EST is not among the zone names
  // understood.
  const struct Case {
    std::string text;
    zyl_date_format format;
    int error;
  } cases[] = {
      {std::string(101, '1'), ZYL_DATE_FORMAT_AUTO_DETECT, ZYL_ERROR_OVERFLOW_DETECTED},
      {"2014-4-29", ZYL_DATE_FORMAT_ISO_8601, ZYL_ERROR_INVALID_DATE_STR},
      {"2014-04-", ZYL_DATE_FORMAT_ISO_8601, ZYL_ERROR_INVALID_DATE_STR},
      {"2014-04-2", ZYL_DATE_FORMAT_ISO_8601, ZYL_ERROR_INVALID_DATE_STR},
      {"201404", ZYL_DATE_FORMAT_ISO_8601_BASIC, ZYL_ERROR_INVALID_DATE_STR},
      {"20140429T183038.123Z", ZYL_DATE_FORMAT_ISO_8601_BASIC, ZYL_ERROR_INVALID_DATE_STR},
      {"2014-04-29T18:30:38", ZYL_DATE_FORMAT_ISO_8601, ZYL_ERROR_INVALID_DATE_STR},
      {"Tue, 29 Apr 2014 18:30:38 EST", ZYL_DATE_FORMAT_RFC822, ZYL_ERROR_INVALID_DATE_STR},
      {"Tue, 29 Apr 2014 18:30:38 +02ab", ZYL_DATE_FORMAT_RFC822, ZYL_ERROR_INVALID_DATE_STR},
      {"Tue, 29 Ap 2014 18:30:38 GMT", ZYL_DATE_FORMAT_RFC822, ZYL_ERROR_INVALID_DATE_STR},
      {"Tue, 29 Apr 201 18:30:38 GMT", ZYL_DATE_FORMAT_RFC822, ZYL_ERROR_INVALID_DATE_STR},
      {"Tue, 29 Apr 2014 18:30:38", ZYL_DATE_FORMAT_RFC822, ZYL_ERROR_INVALID_DATE_STR},
      {"", ZYL_DATE_FORMAT_AUTO_DETECT, ZYL_ERROR_INVALID_DATE_STR},
  };
  for (const Case& c : cases) {
    zyl_date_time dt;
    const zyl_byte_cursor text = zyl_byte_cursor_from_array(c.text.data(), c.text.size());
    // Clearing the error first ties the code checked below to this row and not to the one before.
    zyl_reset_error();
    EXPECT_EQ(zyl_date_time_init_from_str_cursor(&dt, &text, c.format), -1) << c.text;
    EXPECT_EQ(zyl_last_error(), c.error) << c.text;
    // The local dt has no initial value, so the zero must have been written by the failing call.
    EXPECT_EQ(dt.timestamp, 0) << c.text;
  }
}

TEST(RuntimeDateTimeTest, WritesEnglishTextsWhateverTheLocale) {
  // A host application may have chosen another locale; names stay English.
  const char* previous = std::setlocale(LC_TIME, nullptr);
  // A later setlocale call may overwrite the text behind the returned pointer, so the name is
  // copied before the locale changes.
  const std::string saved = previous != nullptr ? previous : "C";
  // If this locale is not installed, the call returns null and changes nothing, and the texts are
  // then checked under the current one.
  std::setlocale(LC_TIME, "de_DE.UTF-8");
  zyl_date_time dt;
  // The milliseconds are split into whole seconds and a rest of 250, and both conversions below
  // have to put them together again.
  zyl_date_time_init_epoch_millis(&dt, uint64_t{kTuesday} * 1000 + 250);
  EXPECT_EQ(dt.milliseconds, 250);
  EXPECT_EQ(zyl_date_time_as_millis(&dt), uint64_t{kTuesday} * 1000 + 250);
  EXPECT_DOUBLE_EQ(zyl_date_time_as_epoch_secs(&dt), kTuesday + 0.25);
  const struct Case {
    zyl_date_format format;
    bool short_form;
    const char* text;
  } cases[] = {
      {ZYL_DATE_FORMAT_RFC822, false, "Tue, 29 Apr 2014 18:30:38 GMT"},
      {ZYL_DATE_FORMAT_RFC822, true, "Tue, 29 Apr 2014"},
      {ZYL_DATE_FORMAT_ISO_8601, false, "2014-04-29T18:30:38Z"},
      {ZYL_DATE_FORMAT_ISO_8601, true, "2014-04-29"},
      {ZYL_DATE_FORMAT_ISO_8601_BASIC, false, "20140429T183038Z"},
      {ZYL_DATE_FORMAT_ISO_8601_BASIC, true, "20140429"},
  };
  // The short form writes the date without the time, and for RFC 822 it leaves out the zone as
  // well.
  for (const Case& c : cases) {
    uint8_t storage[64];
    zyl_byte_buf out = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
    const int result = c.short_form ? zyl_date_time_to_utc_time_short_str(&dt, c.format, &out)
                                    : zyl_date_time_to_utc_time_str(&dt, c.format, &out);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.buffer), out.len), c.text);
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_TIME, saved.c_str());

  // The extended form needs 20 characters. With room for 8 the call fails, and the zero length
  // shows that no partial text is left behind.
  uint8_t small[8];
  zyl_byte_buf out = zyl_byte_buf_from_empty_array(small, sizeof(small));
  EXPECT_EQ(zyl_date_time_to_utc_time_str(&dt, ZYL_DATE_FORMAT_ISO_8601, &out), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_SHORT_BUFFER);
  EXPECT_EQ(out.len, 0u);
  // Auto-detection makes sense only for reading. Writing needs a definite form, so this is an
  // argument error and not a lack of room.
  EXPECT_EQ(zyl_date_time_to_utc_time_str(&dt, ZYL_DATE_FORMAT_AUTO_DETECT, &out), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
}

TEST(RuntimeDateTimeTest, NowComesFromTheSystemClock) {
  // 1500 ms split into 1 second and 500 milliseconds. The clock is declared before the override,
  // so it is destroyed after it and outlives its use.
  FixedClock fixed(std::chrono::system_clock::time_point(std::chrono::milliseconds(1500)));
  quarlo::platform::ScopedClockOverride override_clock(fixed);
  zyl_date_time dt;
  zyl_date_time_init_now(&dt);
  EXPECT_EQ(dt.timestamp, 1);
  EXPECT_EQ(dt.milliseconds, 500);
}

TEST(RuntimeClockTest, ConversionsSaturate) {
  // The remainder is in the source unit: 1999999999 ns is 1999 ms with 999999 ns left over. Going
  // to a finer unit leaves none, and a product beyond 64 bits stops at UINT64_MAX instead of
  // wrapping.
  const struct Case {
    uint64_t ticks;
    zyl_timestamp_unit from, to;
    uint64_t expected, remainder;
  } cases[] = {
      {1999999999, ZYL_TIMESTAMP_NANOS, ZYL_TIMESTAMP_MILLIS, 1999, 999999},
      {UINT64_MAX, ZYL_TIMESTAMP_SECS, ZYL_TIMESTAMP_NANOS, UINT64_MAX, 0},
      {18446744073709551ULL, ZYL_TIMESTAMP_MILLIS, ZYL_TIMESTAMP_NANOS, UINT64_MAX, 0},
      {5, ZYL_TIMESTAMP_SECS, ZYL_TIMESTAMP_MILLIS, 5000, 0},
      {UINT64_MAX, ZYL_TIMESTAMP_NANOS, ZYL_TIMESTAMP_SECS, UINT64_MAX / 1000000000,
       UINT64_MAX % 1000000000},
  };
  for (const Case& c : cases) {
    // The 7 shows that the remainder is written even when it is zero.
    uint64_t remainder = 7;
    EXPECT_EQ(zyl_timestamp_convert(c.ticks, c.from, c.to, &remainder), c.expected) << c.ticks;
    EXPECT_EQ(remainder, c.remainder) << c.ticks;
  }
  zyl_date_time far{};
  // Multiplying this many seconds by 1000 passes 64 bits, so the result saturates as well.
  far.timestamp = INT64_MAX;
  EXPECT_EQ(zyl_date_time_as_millis(&far), UINT64_MAX);
}

TEST(RuntimeClockTest, SystemTimeBefore1970WrapsAndTheMonotonicClockNeverGoesBack) {
  FixedClock before_epoch(std::chrono::system_clock::time_point(std::chrono::seconds(-1)));
  {
    // The inner scope ends the override before the loop below, which is meant to read the real
    // clock.
    quarlo::platform::ScopedClockOverride override_clock(before_epoch);
    uint64_t now = 0;
    EXPECT_EQ(zyl_sys_clock_get_ticks(&now), 0);
    // One second before the epoch is -1000000000 ns, which as an unsigned value is 2^64 -
    // 1000000000.
    EXPECT_EQ(now, UINT64_MAX - 999999999);
  }
  uint64_t previous = 0;
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = 0;
    ASSERT_EQ(zyl_high_res_clock_get_ticks(&now), 0);
    // Two reads may fall on the same tick, so equal values are allowed.
    EXPECT_GE(now, previous);
    previous = now;
  }
}

}  // namespace

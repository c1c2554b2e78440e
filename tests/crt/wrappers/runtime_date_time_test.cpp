/*
 * Tests the conversion from the system clock to the runtime's date record. Fixed times check
 * rounding, the lower limit and the broken-down UTC fields, and the default constructor is checked
 * against clock readings taken just before and after it.
 */
#include "crt/wrappers/runtime_date_time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::system_clock;

TEST(RuntimeDateTimeTest, FromTimePointKeepsWholeMilliseconds) {
  struct Case {
    nanoseconds since_epoch;
    // The first case is 1398796238123.9999 ms and must give ...123, so the fraction is cut off and
    // not rounded up.
    uint64_t millis;
  } cases[] = {
      {nanoseconds(1398796238123999900LL), 1398796238123u},  // sub-millisecond ticks dropped
      {nanoseconds(0), 0u},
      {nanoseconds(-1500000000LL), 0u},  // before 1970: the epoch, never a wrapped huge value
  };
  for (const Case& c : cases) {
    // The cast is needed because the system clock's tick differs between platforms.
    const Zyl::Crt::RuntimeDateTime time(system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(c.since_epoch)));
    EXPECT_TRUE(time.IsGood());
    EXPECT_EQ(time.Millis(), c.millis);
  }
  const Zyl::Crt::RuntimeDateTime time(system_clock::time_point(milliseconds(1398796238123LL)));
  const zyl_date_time* dt = time.GetUnderlyingHandle();
  // 1398796238123 ms splits into 1398796238 whole seconds and 123 ms.
  EXPECT_EQ(dt->timestamp, 1398796238);
  EXPECT_EQ(dt->milliseconds, 123);
  // tm_year counts from 1900, so 114 is 2014. The seconds leave 66638 after the last full day,
  // which is 18:30:38.
  EXPECT_EQ(dt->gmt_time.tm_year, 114);
  EXPECT_EQ(dt->gmt_time.tm_hour, 18);
  EXPECT_FALSE(dt->utc_assumed);
  EXPECT_EQ(dt->tz[0], '\0');
}

TEST(RuntimeDateTimeTest, DefaultIsNow) {
  const auto before =
      std::chrono::duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const Zyl::Crt::RuntimeDateTime now;
  const auto after =
      std::chrono::duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_TRUE(now.IsGood());
  // Both limits are cut to whole milliseconds just like Millis(), so equality has to be allowed
  // when all three readings fall in the same one.
  EXPECT_GE(now.Millis(), static_cast<uint64_t>(before));
  EXPECT_LE(now.Millis(), static_cast<uint64_t>(after));
}

}  // namespace

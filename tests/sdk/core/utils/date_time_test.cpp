/*
 * Checks how DateTime parses, computes, compares and prints. The parsing tests run through tables:
 * one instant in many notations must give the same milliseconds, while malformed texts must fail
 * and leave zero ticks. The time zone and locale tests change process-wide settings and put them
 * back at the end, so they must not run alongside code that reads those settings. Where a warning
 * is part of the expected behaviour, the log is captured and its lines are checked.
 */
#include "sdk/core/utils/date_time.h"

#include <clocale>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "sdk/core/capturing_log_system.h"

namespace Zyl::Utils {
namespace {

constexpr int64_t kOct2002 = 1033545909;  // 2002-10-02T08:05:09Z in seconds

TEST(DateTimeTest, TheFormsOfOneInstantAgree) {
  struct Case {
    const char* text;
    DateFormat format;
  };
  const Case cases[] = {
      {"Wed, 02 Oct 2002 08:05:09 GMT", DateFormat::AutoDetect},
      {"2002-10-02T08:05:09Z", DateFormat::AutoDetect},
      {"2002-10-02T08:05:09.123Z", DateFormat::AutoDetect},
      {"2002-10-02T08:05:09.123456789Z", DateFormat::ISO_8601},
      {"20021002T080509Z", DateFormat::AutoDetect},
      {"20021002T080509123Z", DateFormat::ISO_8601_BASIC},
      {"20021002T080509+0000", DateFormat::ISO_8601_BASIC},
      {"Wed, 02 Oct 02 08:05:09 GMT", DateFormat::RFC822},  // two-digit year is 20yy
      {"wednesday, 02 october 2002 08:05:09 utc", DateFormat::RFC822},
      {"Wed, 02 Oct 2002 08:05:09 ", DateFormat::RFC822},  // no zone: UTC
      {"Wed, 02 Oct 2002 08:05:09 +0000", DateFormat::RFC822},
      // Offsets are applied: these name the same instant in other zones.
      {"2002-10-02T10:05:09+02:00", DateFormat::AutoDetect},
      {"2002-10-02T03:05:09-05:00", DateFormat::ISO_8601},
      {"2002-10-02T08:05:09-00:00", DateFormat::ISO_8601},
      {"20021002T100509+0200", DateFormat::ISO_8601_BASIC},
      {"Wed, 02 Oct 2002 10:35:09 +0230", DateFormat::RFC822},
  };
  for (const Case& c : cases) {
    const DateTime parsed(c.text, c.format);
    EXPECT_TRUE(parsed.WasParseSuccessful()) << c.text;
    // The expected value is a whole second, so fraction digits are accepted but not kept: ".123"
    // gives the same milliseconds as no fraction. An offset is subtracted, so 10:35:09 +0230
    // becomes 08:05:09 UTC.
    EXPECT_EQ(parsed.Millis(), kOct2002 * 1000) << c.text;
  }
}

TEST(DateTimeTest, MalformedTextsAreInvalid) {
  const char* const texts[] = {
      "2002-10-02T08:05:09",              // a zone is required
      "2002-10-02T08:05:09.1Z",           // fewer than 3 fraction digits
      "2002-10-02T08:05:09.1234567890Z",  // more than 9
      "2002-10-02 08:05:09Z",
      "2002-10-02T08:05:09+2",  // an offset that names no time
      "2002-10-02T08:05:09Zulu",
      "Wed, 02 Oct 002 08:05:09 GMT",  // three-digit year
      "Wed, 02 Oct 2002 08:05:09",     // ends before the zone
      "We, 02 Oct 2002 08:05:09 GMT",
      "Wed, 02 Xyz 2002 08:05:09 GMT",
      "Wed, 02 Oct 2002 08:05:09 GMTPLUS",
      "20021002T080509.123Z",
      "20021002T0805Z",
      "",
  };
  for (const char* text : texts) {
    const DateTime parsed(text, DateFormat::AutoDetect);
    EXPECT_FALSE(parsed.WasParseSuccessful()) << text;
    EXPECT_EQ(parsed.Ticks(), 0) << text;
  }
  // A null text counts as a failed parse; the cast picks the character pointer constructor.
  EXPECT_FALSE(
      DateTime(static_cast<const char*>(nullptr), DateFormat::AutoDetect).WasParseSuccessful());
}

TEST(DateTimeTest, TooLongTextWarnsOnce) {
  testing::ScopedCapturingLog log;
  // A run of digits would fail to parse anyway, so it is the log line that shows the length check
  // rejected it.
  const std::string text(101, '1');
  EXPECT_FALSE(DateTime(text, DateFormat::AutoDetect).WasParseSuccessful());
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[WARN] "), std::string::npos);
  EXPECT_NE(lines[0].find(" DateTime ["), std::string::npos);
  EXPECT_NE(lines[0].find("Incoming String to parse too long with length: 101\n"),
            std::string::npos);
}

TEST(DateTimeTest, NamedNonUtcZoneIsReadAsLocalTimeWithAWarning) {
  const char* previous = std::getenv("TZ");
  // The value is copied at once because setenv may invalidate the pointer that getenv returned.
  const std::string saved = previous != nullptr ? previous : "";
  setenv("TZ", "UTC+03", 1);  // three hours west of UTC, no daylight saving
  tzset();
  testing::ScopedCapturingLog log;
  // The zone's name only marks the time as not UTC. Read in the local zone set above, 05:05:09
  // plus 3 hours is 08:05:09 UTC; real EST would give 10:05:09.
  const DateTime parsed("Wed, 02 Oct 2002 05:05:09 EST", DateFormat::RFC822);
  // The zone is restored before the assertions, since a failing ASSERT leaves the test at once. A
  // variable that was not set is removed, because an empty TZ is not the same as none.
  if (previous != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_TRUE(parsed.WasParseSuccessful());
  EXPECT_EQ(parsed.Seconds(), kOct2002);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("Non-UTC timestamp detected."), std::string::npos);
}

TEST(DateTimeTest, ConstructionArithmeticAndComparison) {
  // A floating-point argument is in seconds and is cut toward zero to whole milliseconds, on both
  // sides of the epoch.
  EXPECT_EQ(DateTime(1.9999).Millis(), 1999);
  EXPECT_EQ(DateTime(-1.9999).Millis(), -1999);
  // An integer argument is in milliseconds, and one millisecond is 10000 ticks: 1500 * 10000 =
  // 15000000.
  EXPECT_EQ(DateTime(int64_t{1500}).Ticks(), 15000000);
  const DateTime start(int64_t{10000});
  const DateTime later = start + std::chrono::milliseconds(2500);
  EXPECT_EQ(later - start, 2500);
  EXPECT_EQ(DateTime::Diff(start, later), -2500);
  EXPECT_EQ((later - std::chrono::milliseconds(2500)), start);
  EXPECT_LT(start, later);
  // 10000 + 2500 = 12500 milliseconds, of which only the whole seconds are returned.
  EXPECT_EQ(later.Seconds(), 12);
  // Far-off values saturate instead of overflowing.
  EXPECT_EQ(DateTime(INT64_MAX).Ticks(), INT64_MAX);
  EXPECT_EQ((DateTime(INT64_MAX) + std::chrono::milliseconds(1)).Ticks(), INT64_MAX);
  EXPECT_EQ(DateTime(1e300).Ticks(), INT64_MAX);
  // The valid flag takes no part in comparison.
  const DateTime invalid("nonsense", DateFormat::AutoDetect);
  // Both hold zero ticks, so equality cannot reveal a failed parse; WasParseSuccessful has to be
  // asked.
  EXPECT_EQ(invalid, DateTime());
}

TEST(DateTimeTest, TextFormsAreEnglishWhateverTheLocale) {
  // The name is copied because a later setlocale call may overwrite the string it points to.
  const std::string previous = std::setlocale(LC_TIME, nullptr);
  const char* foreign = nullptr;
  // The first installed name wins. With none installed the checks still run under the current
  // locale, and the test then reports itself as skipped.
  for (const char* name : {"fr_FR.UTF-8", "fr_FR.utf8", "de_DE.UTF-8", "de_DE.utf8"}) {
    if (std::setlocale(LC_TIME, name) != nullptr) {
      foreign = name;
      break;
    }
  }
  const DateTime epoch;
  EXPECT_EQ(epoch.ToGmtString(DateFormat::RFC822), "Thu, 01 Jan 1970 00:00:00 GMT");
  const DateTime october(kOct2002 * 1000);
  EXPECT_EQ(october.ToGmtString(DateFormat::RFC822), "Wed, 02 Oct 2002 08:05:09 GMT");
  EXPECT_EQ(october.ToGmtString(DateFormat::ISO_8601), "2002-10-02T08:05:09Z");
  EXPECT_EQ(october.ToGmtString(DateFormat::ISO_8601_BASIC), "20021002T080509Z");
  EXPECT_EQ(october.ToGmtString(DateFormat::AutoDetect), "");
  EXPECT_EQ(october.ToGmtString("%A %B"), "Wednesday October");
  EXPECT_EQ(october.GetHour(false), 8);
  // One millisecond before the epoch must round down to the previous second; cutting toward zero
  // would print 1970-01-01T00:00:00Z.
  EXPECT_EQ(DateTime(int64_t{-1}).ToGmtString(DateFormat::ISO_8601), "1969-12-31T23:59:59Z");
  std::setlocale(LC_TIME, previous.c_str());
  if (foreign == nullptr) GTEST_SKIP() << "no non-English locale installed";
}

}  // namespace
}  // namespace Zyl::Utils

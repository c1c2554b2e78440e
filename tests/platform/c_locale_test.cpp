/*
 * Checks that reading and printing numbers and dates gives C-locale results whatever locale the
 * process is in. One set of expectations runs twice: under the locale the process already has,
 * then under a comma-decimal one held by a scope guard. The second run is skipped where no such
 * locale can be set.
 */
#include "platform/c_locale.h"

#include <clocale>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace quarlo::platform {
namespace {

// Switches the process to a locale that writes "1,5" for 1.5, when the machine has one.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    // Copied into a string, since later setlocale calls may overwrite the text this returns.
    previous_ = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr && *std::localeconv()->decimal_point == ',') {
        active_ = true;
        return;
      }
    }
    // A candidate such as C.UTF-8 may have been set although it writes a point, so the first
    // locale is put back.
    std::setlocale(LC_ALL, previous_.c_str());
  }
  ~CommaDecimalLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  bool active() const { return active_; }

 private:
  std::string previous_;
  bool active_ = false;
};

void ExpectCLocaleBehaviour() {
  char* end = nullptr;
  // A comma-decimal strtod would stop at the point and give 1.
  const char* text = "1.5e3,7";
  EXPECT_DOUBLE_EQ(CStrToDouble(text, &end), 1500.0);
  EXPECT_STREQ(end, ",7");
  EXPECT_FLOAT_EQ(CStrToFloat("-0.25", nullptr), -0.25f);
  EXPECT_EQ(CStrToLongDouble("2.5", nullptr), 2.5L);
  EXPECT_EQ(CFormat("%.3f|%g|%d", 3.14159, 0.5, 42), "3.142|0.5|42");
  EXPECT_EQ(CFormat("%s", std::string(300, 'x').c_str()).size(), 300u);
  std::tm time{};
  const std::time_t epoch = 7 * 86400;  // a Thursday in January
  gmtime_r(&epoch, &time);
  char date[32];
  ASSERT_EQ(CStrFTime(date, sizeof date, "%a, %d %b %Y", time), 16u);
  EXPECT_STREQ(date, "Thu, 08 Jan 1970");
  // "1970-01" and its terminator need 8 bytes, so a size of 4 gives 0.
  EXPECT_EQ(CStrFTime(date, 4, "%Y-%m", time), 0u);
}

TEST(CLocaleTest, ReadsAndPrintsWithADecimalPoint) { ExpectCLocaleBehaviour(); }

TEST(CLocaleTest, IgnoresTheHostsCommaDecimalLocale) {
  CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale installed";
  ExpectCLocaleBehaviour();
  // The host's own formatting is left as the host chose it.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
  EXPECT_STREQ(buffer, "1,5");
}

}  // namespace
}  // namespace quarlo::platform

/*
 * Reads and writes driver-level settings in a temporary ini file, covering the size limit, name
 * matching and refused values.
 */
#include "driver/driver_level_settings.h"

#include <gtest/gtest.h>

#include "driver/log_test_support.h"

namespace {

TEST(DriverLevelSettingsTest, ReadsValuesUpToTheStorableSizeAndWritesThemBack) {
  // The limit is 1023 bytes: LogPath fits exactly, while LogLevel gets one more character and
  // reads as empty, not cut short.
  const std::string longest(1023, 'p');
  ScopedDriverSettings settings("[Driver]\nLogPath=" + longest + "\nLogLevel=" + longest +
                                "q\nUseZylLogger=1\n");
  EXPECT_EQ(GetDriverAttributeFromReg("LogPath"), longest);
  EXPECT_EQ(GetDriverAttributeFromReg("LogLevel"), "");  // one byte too long
  EXPECT_EQ(GetDriverAttributeFromReg("uselogger"), "");
  // Names match in full but without regard to case, so UseZylLogger is found here.
  EXPECT_EQ(GetDriverAttributeFromReg("usezyllogger"), "1");
  SetDriverAttributeInReg("LogLevel", "");
  SetDriverAttributeInReg("InstallPath", "/opt/quarlo");
  SetDriverAttributeInReg("LogPath", "a\nLogLevel=1");  // cannot be stored: refused, not forged
  EXPECT_EQ(GetDriverAttributeFromReg("LogLevel"), "");
  EXPECT_EQ(GetDriverAttributeFromReg("InstallPath"), "/opt/quarlo");
  EXPECT_EQ(GetDriverAttributeFromReg("LogPath"), longest);
}

TEST(DriverLevelSettingsTest, NoStoreReadsEmpty) {
  ScopedDriverSettings settings("");
  // Overrides the path the object has just set; its destructor unsets the variable either way.
  setenv("QUARLO_DRIVER_SETTINGS", "/nonexistent/quarlo/driver.ini", 1);
  EXPECT_EQ(GetDriverAttributeFromReg("LogLevel"), "");
}

}  // namespace

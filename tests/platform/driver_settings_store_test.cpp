/*
 * Runs the driver's INI settings through real files: creation, lookup, edits in place, refusals
 * and the default path. The fixture points the path variable at a file in a temporary directory
 * and unsets it after each test, so its tests stay off the system file. A read that finds nothing
 * gives an empty string, and a write that cannot be done returns false.
 */
#include "platform/driver_settings_store.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quarlo::platform {
namespace {

using quarlo::testing::ReadTextFile;
using quarlo::testing::TempDir;
using quarlo::testing::WriteTextFile;

class DriverSettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("etc/driver.ini");
    setenv(kDriverSettingsPathVariable, path_.c_str(), 1);
  }
  void TearDown() override { unsetenv(kDriverSettingsPathVariable); }

  TempDir dir_;
  std::string path_;
};

TEST_F(DriverSettingsStoreTest, MissingFileReadsEmptyAndFirstWriteCreatesIt) {
  EXPECT_EQ(DriverSettingsPath(), path_);
  EXPECT_EQ(ReadDriverSetting("LogPath"), "");
  // A root shell's umask must not shut the other accounts out of the folder or the file.
  const mode_t umask_before = umask(077);
  const bool written = WriteDriverSetting("LogPath", "/var/log/q");
  // The umask belongs to the whole process, so it is restored before a failed assertion can leave
  // the test.
  umask(umask_before);
  ASSERT_TRUE(written);
  ASSERT_TRUE(WriteDriverSetting("LogLevel", ""));
  EXPECT_EQ(ReadTextFile(path_), "[Driver]\nLogPath=/var/log/q\nLogLevel=\n");
  EXPECT_EQ(ReadDriverSetting("logpath"), "/var/log/q");  // names ignore case
  EXPECT_EQ(ReadDriverSetting("LogLevel"), "");
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  // Plain creation under umask 077 would have left 0600 here and 0700 on the folder.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(dir_.File("etc").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(DriverSettingsStoreTest, ReadsOnlyTheDriverSectionAndKeepsValuesVerbatim) {
  mkdir(dir_.File("etc").c_str(), 0755);
  WriteTextFile(path_,
                "; comment\r\n[Other]\r\nLogLevel=9\r\n[ driver ]\r\n  LogLevel = 1 \r\n"
                "InstallPath=/opt/q=x\r\n");
  // LogLevel=9 sits in another section. Spaces around the section and setting names are dropped,
  // while those after "=" belong to the value.
  EXPECT_EQ(ReadDriverSetting("LogLevel"), " 1 ");
  // Only the first "=" splits the line.
  EXPECT_EQ(ReadDriverSetting("InstallPath"), "/opt/q=x");
  EXPECT_EQ(ReadDriverSetting("UseZylLogger"), "");
}

TEST_F(DriverSettingsStoreTest, WriteReplacesOrInsertsInPlaceAndKeepsOtherLines) {
  mkdir(dir_.File("etc").c_str(), 0755);
  WriteTextFile(path_, "[Driver]\nLogLevel=0\n\n[Other]\nKeep=me\n");
  // The name matches without regard to case, and the line takes the caller's spelling.
  ASSERT_TRUE(WriteDriverSetting("loglevel", "2"));
  // A new setting goes after the section's last one, ahead of the blank line before [Other].
  ASSERT_TRUE(WriteDriverSetting("UseZylLogger", "1"));
  EXPECT_EQ(ReadTextFile(path_), "[Driver]\nloglevel=2\nUseZylLogger=1\n\n[Other]\nKeep=me\n");

  // The lines a write does not change keep their bytes, line ends among them; a last line
  // without an end gets one.
  WriteTextFile(path_, "[Other]\r\nKeep = me \r\r\n[Driver]\r\nLogLevel=0\r\nLast=1");
  ASSERT_TRUE(WriteDriverSetting("LogLevel", "3"));
  EXPECT_EQ(ReadTextFile(path_), "[Other]\r\nKeep = me \r\r\n[Driver]\r\nLogLevel=3\r\nLast=1\n");
}

TEST_F(DriverSettingsStoreTest, RefusesWhatTheFormatCannotHold) {
  // Written as it stands, the line break would start a second setting.
  EXPECT_FALSE(WriteDriverSetting("LogPath", "a\nLogLevel=1"));
  EXPECT_FALSE(WriteDriverSetting("Log=Path", "x"));
  EXPECT_FALSE(WriteDriverSetting("", "x"));
  EXPECT_EQ(ReadDriverSetting("LogLevel"), "");
}

TEST_F(DriverSettingsStoreTest, UnwritableLocationFailsWithoutThrowing) {
  // /proc takes no new directories, even from root, so the write fails for any account.
  setenv(kDriverSettingsPathVariable, "/proc/no-such-dir/driver.ini", 1);
  EXPECT_FALSE(WriteDriverSetting("LogLevel", "1"));
  EXPECT_EQ(ReadDriverSetting("LogLevel"), "");
}

TEST(DriverSettingsPathTest, DefaultsToTheSystemPath) {
  unsetenv(kDriverSettingsPathVariable);
  EXPECT_EQ(DriverSettingsPath(), kDriverSettingsPath);
}

}  // namespace
}  // namespace quarlo::platform

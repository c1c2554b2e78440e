/*
 * Exercises the logger on real temporary folders. Each test installs [Driver] text through
 * ScopedDriverSettings before it constructs a Logger, because the settings in force at
 * construction decide whether it logs and where. Results are judged from outside, by file names,
 * sizes, permissions and contents. A file name holds a thread id and a number, so the expected
 * names are computed on the thread that builds the Logger.
 */
#include "driver/zyl_logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "driver/log_test_support.h"
#include "platform/clock.h"
#include "platform/thread_id.h"
#include "support/temp_dir.h"

namespace {

using quarlo::testing::ReadTextFile;
using quarlo::testing::TempDir;

// The level goes in unquoted and untrimmed, so " 2" or "" reaches the settings reader as written.
std::string Settings(const std::string& path, const std::string& level) {
  return "[Driver]\nLogPath=" + path + "\nLogLevel=" + level + "\n";
}

std::string FirstFileName() {
  return "quarlo_tid" + std::to_string(quarlo::platform::CurrentThreadId()) + "_0.log";
}

// Holds wall time at one instant so that a line's timestamp can be compared as literal text.
class FixedClock : public quarlo::platform::Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point now) : now_(now) {}
  std::chrono::system_clock::time_point Now() const override { return now_; }
  std::chrono::steady_clock::time_point SteadyNow() const override { return {}; }
  void SleepFor(std::chrono::milliseconds) override {}

 private:
  std::chrono::system_clock::time_point now_;
};

// Reading stops at the first character that does not fit the number: "5xyz" counts as 5 and is on,
// while "0x10" stops at the x, counts as 0 and is off.
TEST(LoggerTest, LogLevelSwitchesLoggingOnlyForANonZeroLeadingInteger) {
  const struct {
    const char* level;
    bool on;
  } cases[] = {{"1", true},     {"3", true},  {"-1", true},  {" 2", true},   {"5xyz", true},
               {"01", true},    {"+7", true}, {"0", false},  {"abc", false}, {"x1", false},
               {"0x10", false}, {"", false},  {"-0", false}, {"-", false},   {" ", false}};
  for (const auto& c : cases) {
    // A fresh folder for each case, or a file left by an earlier one would satisfy the existence
    // check.
    TempDir logs;
    ScopedDriverSettings settings(Settings(logs.path(), c.level));
    Logger logger;
    EXPECT_EQ(logger.IsEnabled(), c.on) << '"' << c.level << '"';
    // Nothing has been logged yet: construction alone creates the file.
    EXPECT_EQ(std::filesystem::exists(logs.File(FirstFileName())), c.on) << '"' << c.level << '"';
  }
}

TEST(LoggerTest, MissingEmptyOrUnopenableLogPathLeavesLoggingOffSilently) {
  TempDir logs;
  const std::string link = logs.File(FirstFileName());
  // The link dangles, so creating a file through it would make "elsewhere" appear. It sits at
  // number 0, and the logger must stay off rather than move on to number 1.
  ASSERT_EQ(symlink(logs.File("elsewhere").c_str(), link.c_str()), 0);
  for (const std::string& path : {std::string(""), logs.File("missing/dir"), logs.path()}) {
    ScopedDriverSettings settings(Settings(path, "1"));
    Logger logger;
    EXPECT_FALSE(logger.IsEnabled()) << path;
    logger.Log("driver.cpp", 1, "f", "text");  // off: writes nothing, throws nothing
  }
  EXPECT_FALSE(std::filesystem::exists(logs.File("elsewhere")));  // the link was not followed
}

TEST(LoggerTest, WritesOneOwnerOnlyLineInTheLogFormat) {
  TempDir logs;
  ScopedDriverSettings settings(Settings(logs.path() + "/", "1"));  // a trailing "/" is not doubled
  // 1709647629042 ms after the epoch is 2024-03-05 14:07:09.042 in UTC, the time expected in both
  // lines.
  FixedClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1709647629042)));
  quarlo::platform::ScopedClockOverride use_clock(clock);
  Logger logger;
  ASSERT_TRUE(logger.IsEnabled());
  EXPECT_EQ(logger.GetLogFilePath(), logs.path() + "/" + FirstFileName());
  logger.Log("connection_settings.cpp", 149, "CreateAttrFromString", "Log enter.");
  // A bool prints as 1, a pointer as 16 upper-case hex digits, and a line break inside a string as
  // a visible escape, so one call stays one line.
  logger.Log("driver.cpp", 7, "operator()", "id:", int16_t{-1249}, "n:", 42u, "flag:", true,
             "handle:", reinterpret_cast<void*>(0xABCDEF), std::string("a\nb\r\x01"));
  const std::string tid = std::to_string(quarlo::platform::CurrentThreadId());
  EXPECT_EQ(ReadTextFile(logger.GetLogFilePath()),
            "2024-03-05 14:07:09.042: tid(" + tid +
                "): connection_settings.cpp(149): CreateAttrFromString: Log enter.\n"
                "2024-03-05 14:07:09.042: tid(" +
                tid +
                "): driver.cpp(7): operator (): id: -1249 n: 42 flag: 1 handle: "
                "0000000000ABCDEF a\\nb\\r\\x01\n");
  struct stat info {};
  ASSERT_EQ(stat(logger.GetLogFilePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// In a folder others may write, the names are easy to guess: a file another made at the next name,
// open to them, never receives a line, on the first file and on a rotation alike.
TEST(LoggerTest, AFileOthersMadeAtTheNameIsPassedOverForTheNextNumber) {
  TempDir logs;
  const std::string tid = std::to_string(quarlo::platform::CurrentThreadId());
  const auto name = [&](int n) {
    return logs.File("quarlo_tid" + tid + "_" + std::to_string(n) + ".log");
  };
  for (const int n : {0, 2}) {
    quarlo::testing::WriteTextFile(name(n), "");
    // The mode is set explicitly because the umask may have narrowed it at creation.
    ASSERT_EQ(chmod(name(n).c_str(), 0666), 0);
  }
  ScopedDriverSettings settings(Settings(logs.path(), "1"));
  Logger logger;
  ASSERT_TRUE(logger.IsEnabled());
  EXPECT_EQ(logger.GetLogFilePath(), name(1));
  logger.Log("connection.cpp", 1, "f", "SELECT secret");
  // Growing the file from outside makes the next Log rotate; number 2 is taken, so it lands on 3.
  std::filesystem::resize_file(name(1), Logger::kMaxFileSize);
  logger.Log("connection.cpp", 2, "f", "SELECT secret");
  EXPECT_EQ(logger.GetLogFilePath(), name(3));
  EXPECT_EQ(ReadTextFile(name(0)), "");
  EXPECT_EQ(ReadTextFile(name(2)), "");
  EXPECT_NE(ReadTextFile(name(3)).find("SELECT secret"), std::string::npos);
}

// The size is checked before writing: one byte under the limit, the line still goes into the first
// file and carries it past the limit; at the limit, the first file stays untouched and number 1 is
// made.
TEST(LoggerTest, RotatesExactlyWhenTheFileHasReachedTheLimit) {
  for (const uint64_t size : {Logger::kMaxFileSize - 1, Logger::kMaxFileSize}) {
    TempDir logs;
    const std::string first = logs.File(FirstFileName());
    {
      std::FILE* file = std::fopen(first.c_str(), "w");
      ASSERT_NE(file, nullptr);
      std::fclose(file);
      // A file open to others would be passed over, and logging would start at number 1 for both
      // sizes.
      chmod(first.c_str(), 0600);
      std::filesystem::resize_file(first, size);
    }
    ScopedDriverSettings settings(Settings(logs.path(), "1"));
    Logger logger;
    logger.Log("driver.cpp", 1, "f", "line");
    const bool rotated = size == Logger::kMaxFileSize;
    const std::string second =
        logs.File("quarlo_tid" + std::to_string(quarlo::platform::CurrentThreadId()) + "_1.log");
    EXPECT_EQ(std::filesystem::exists(second), rotated) << size;
    EXPECT_EQ(logger.GetLogFilePath(), rotated ? second : first);
    if (rotated) {
      EXPECT_EQ(std::filesystem::file_size(first), size);
    } else {
      EXPECT_GT(std::filesystem::file_size(first), size);
    }
  }
}

TEST(LoggerTest, LinesOfConcurrentThreadsStayWhole) {
  TempDir logs;
  ScopedDriverSettings settings(Settings(logs.path(), "1"));
  Logger logger;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logger] {
      for (int i = 0; i < 200; ++i) logger.Log("driver.cpp", 1, "f", std::string(100, 'x'));
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string text = ReadTextFile(logger.GetLogFilePath());
  size_t lines = 0;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1, ++lines) {
    const std::string line = text.substr(start, end - start);
    // 103 is "f: " plus 100 x's. Only this tail is compared; mixed or lost lines fail here or
    // change the total of 4 * 200 = 800.
    ASSERT_GE(line.size(), 103u);
    EXPECT_EQ(line.substr(line.size() - 103), "f: " + std::string(100, 'x'));
  }
  EXPECT_EQ(lines, 800u);
}

TEST(LoggerTest, AFileRemovedWhileLoggingMakesLogThrowButNotTheStatement) {
  TempDir logs;
  ScopedDriverSettings settings(Settings(logs.path(), "1"));
  Logger logger;
  std::filesystem::remove(logger.GetLogFilePath());
  EXPECT_THROW(logger.Log("driver.cpp", 1, "f", "line"), std::filesystem::filesystem_error);
}

}  // namespace

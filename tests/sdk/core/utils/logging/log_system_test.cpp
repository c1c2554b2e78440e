/*
 * Checks how log lines are formatted, filtered by level and written to hourly files. The
 * formatting test fixes the time with a fake clock, so whole lines can be compared. The file tests
 * send lines through DefaultLogSystem into a temporary directory and read the files back. They
 * poll for a line count after a Flush, because the lines are written by a separate writer that may
 * not be done yet.
 */
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/thread_id.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/fake_clock.h"
#include "sdk/core/utils/logging/default_log_system.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "support/temp_dir.h"

namespace Zyl::Utils::Logging {
namespace {

using Zyl::testing::CapturingLogSystem;

std::string Tid() { return std::to_string(quarlo::platform::CurrentThreadId()); }

TEST(FormattedLogSystemTest, LevelTagsAndLinePrefix) {
  testing::FakeClock clock(testing::January5th());
  CapturingLogSystem sink(LogLevel::Trace);
  // The values 0 and 7 lie outside the named tags and share a fallback. Level 7 is past the sink's
  // Trace level and still makes a line, because Log itself does not filter.
  const std::pair<int, const char*> tags[] = {
      {0, "[UNKOWN] "}, {1, "[FATAL] "}, {2, "[ERROR] "}, {3, "[WARN] "},
      {4, "[INFO] "},   {5, "[DEBUG] "}, {6, "[TRACE] "}, {7, "[UNKOWN] "},
  };
  for (const auto& [level, tag] : tags) {
    sink.Log(static_cast<LogLevel>(level), "Tag", "n=%d", level);
  }
  const auto lines = sink.Lines();
  ASSERT_EQ(lines.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(lines[i], std::string(tags[i].second) + "2024-01-05 07:08:09.045 Tag [" + Tid() +
                            "] n=" + std::to_string(i) + "\n");
  }

  sink.Log(LogLevel::Info, "Empty", "%s", "");
  std::ostringstream message;
  message << "streamed " << 42;
  sink.LogStream(LogLevel::Warn, "S", message);
  const auto more = sink.Lines();
  EXPECT_EQ(more[8], "[INFO] 2024-01-05 07:08:09.045 Empty [" + Tid() + "] \n");
  EXPECT_EQ(more[9], "[WARN] 2024-01-05 07:08:09.045 S [" + Tid() + "] streamed 42\n");
}

TEST(FormattedLogSystemTest, StatementsBelowTheLevelFormatNothing) {
  // The counter shows whether a macro evaluated its arguments. At level Warn the Info and Debug
  // statements skip count(), so the Warn line prints 1 and the Error line prints 2.
  int evaluated = 0;
  auto count = [&evaluated] { return ++evaluated; };
  {
    testing::ScopedCapturingLog log(LogLevel::Warn);
    ZYL_LOG(Info, "T", "%d", count());
    ZYL_LOGSTREAM(Debug, "T", count());
    ZYL_LOG(Warn, "T", "%d", count());
    ZYL_LOGSTREAM(Error, "T", "v" << count());
    EXPECT_EQ(evaluated, 2);
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_NE(log.Lines()[1].find("] v2\n"), std::string::npos);
  }
  // With the scoped sink gone, even a Fatal statement leaves its arguments alone and the counter
  // stays at 2.
  EXPECT_EQ(GetLogSystem(), nullptr);
  ZYL_LOG(Fatal, "T", "%d", count());  // no sink installed
  EXPECT_EQ(evaluated, 2);
}

// Waits (without asserting a duration) until the file holds `lines` lines.
bool WaitForLines(const std::string& path, size_t lines) {
  // Up to 1000 tries with 10 ms between them give a slow writer about ten seconds before the wait
  // fails.
  for (int i = 0; i < 1000; ++i) {
    const std::string text = quarlo::testing::ReadTextFile(path);
    if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Reads once without waiting, so use it only where the writer is finished or expected to be idle.
size_t LineCount(const std::string& path) {
  const std::string text = quarlo::testing::ReadTextFile(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(DefaultLogSystemTest, BatchesLinesAndWritesEveryOneAtDestruction) {
  quarlo::testing::TempDir dir;
  testing::FakeClock clock(testing::January5th());
  const std::string prefix = dir.File("sdk_");
  const std::string file = prefix + "2024-01-05-07.log";
  {
    DefaultLogSystem sink(LogLevel::Info, prefix);
    sink.Log(LogLevel::Info, "T", "first");
    // A single line is far from a full batch; without the Flush it would stay in memory and the
    // wait below would time out.
    sink.Flush();
    ASSERT_TRUE(WaitForLines(file, 1));
    // The writer sleeps again: 99 lines wait for the hundredth.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 99; ++i) sink.Log(LogLevel::Info, "T", "line %d", i);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(LineCount(file), 1u);
    sink.Log(LogLevel::Info, "T", "hundredth");
    // One flushed line, the 99 waiting ones and the hundredth make 101.
    ASSERT_TRUE(WaitForLines(file, 101));
    // These five neither fill a batch nor get flushed, so it is the destructor that must write
    // them: 101 + 5 = 106.
    for (int i = 0; i < 5; ++i) sink.Log(LogLevel::Info, "T", "tail %d", i);
  }
  EXPECT_EQ(LineCount(file), 106u);
  const std::string text = quarlo::testing::ReadTextFile(file);
  EXPECT_EQ(text.substr(text.size() - 7), "tail 4\n");
}

TEST(DefaultLogSystemTest, ANewUtcHourStartsANewFile) {
  quarlo::testing::TempDir dir;
  testing::FakeClock clock(testing::January5th());
  const std::string prefix = dir.File("zyl_sdk_");
  DefaultLogSystem sink(LogLevel::Info, prefix);
  sink.Log(LogLevel::Info, "T", "at seven");
  sink.Flush();
  ASSERT_TRUE(WaitForLines(prefix + "2024-01-05-07.log", 1));
  // Only the clock moves; the sink stays the same. The next line must open the file for hour 08
  // and leave the one for hour 07 at a single line.
  clock.Set(testing::January5th() + std::chrono::hours(1));
  sink.Log(LogLevel::Info, "T", "at eight");
  sink.Flush();
  ASSERT_TRUE(WaitForLines(prefix + "2024-01-05-08.log", 1));
  EXPECT_EQ(LineCount(prefix + "2024-01-05-07.log"), 1u);
  struct stat status {};
  ASSERT_EQ(stat((prefix + "2024-01-05-08.log").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);  // log files are the owner's alone
}

}  // namespace
}  // namespace Zyl::Utils::Logging

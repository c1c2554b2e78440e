/*
 * Checks the bridge that carries the C runtime library's log lines into the SDK's log sink. The
 * fixture brings the runtime up and down around a test, which installs a bridge with
 * InitializeCRTLogging, logs through the ZYL_LOGF macros and shuts the bridge down again. The
 * received lines are read from a capturing sink or from the host's own logger. The runtime's
 * current logger is shared state, so a test that sets one has to take it out again.
 */
#include <gtest/gtest.h>

#include <zyl/common/common_library.h>
#include <zyl/common/logging.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/utils/logging/crt_logging.h"
#include "sdk/core/utils/logging/default_crt_log_system.h"

namespace {

using namespace Zyl::Utils::Logging;

// A runtime logger installed by the host before the SDK.
std::vector<std::string> hostLines;
// Keeps the bare message, without prefix or line feed, so that whole strings can be compared
// later. vsnprintf cuts a message longer than 255 characters.
int HostLog(zyl_logger*, zyl_log_level, zyl_log_subject_t, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[256];
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  hostLines.push_back(buffer);
  return 0;
}
zyl_log_level HostLevel(zyl_logger*, zyl_log_subject_t) { return ZYL_LL_TRACE; }
void HostCleanUp(zyl_logger*) {}
zyl_logger_vtable hostOperations = {HostLog, HostLevel, HostCleanUp, nullptr};
zyl_logger hostLogger = {&hostOperations, nullptr, nullptr};

class CrtLogging : public ::testing::Test {
 protected:
  void SetUp() override { zyl_common_library_init(nullptr); }
  void TearDown() override { zyl_common_library_clean_up(); }
};

TEST_F(CrtLogging, RuntimeLinesReachTheSdkSinkWithTheSubjectAsTag) {
  Zyl::testing::ScopedCapturingLog log(LogLevel::Debug);
  InitializeCRTLogging(std::make_shared<DefaultCRTLogSystem>(LogLevel::Info));
  ZYL_LOGF_INFO(ZYL_LS_COMMON_TASK_SCHEDULER, "task %d of %s", 3, "run");
  // The capturing sink accepts Debug, so it is the bridge's Info level that drops this line and
  // leaves two.
  ZYL_LOGF_DEBUG(ZYL_LS_COMMON_TASK_SCHEDULER, "above the bridge's level");
  ZYL_LOGF_INFO(ZYL_LS_COMMON_GENERAL, "%s", "");
  ShutdownCRTLogging();
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[INFO] ", 0), 0u);
  EXPECT_NE(lines[0].find(" task-scheduler ["), std::string::npos);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 14), "task 3 of run\n");
  // An empty message still makes a line: the prefix and the line feed.
  EXPECT_EQ(lines[1].back(), '\n');
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), "] \n");
}

TEST_F(CrtLogging, AfterShutdownTheHostLoggerGetsTheLinesAndANewBridgeReplacesIt) {
  // Must come before InitializeCRTLogging: the bridge gives back the logger it found at start-up.
  zyl_logger_set(&hostLogger);
  Zyl::testing::ScopedCapturingLog log;
  InitializeCRTLogging(std::make_shared<DefaultCRTLogSystem>(LogLevel::Trace));
  ZYL_LOGF_ERROR(ZYL_LS_COMMON_GENERAL, "to the sdk");
  ShutdownCRTLogging();
  ZYL_LOGF_ERROR(ZYL_LS_COMMON_GENERAL, "to the host %d", 1);
  // With the bridge shut down, setting a level is refused with -1. After the second start-up the
  // same call returns 0 and the level reads back.
  EXPECT_EQ(BridgeSetLogLevel(zyl_logger_get(), ZYL_LL_INFO), -1);

  // A second start-up installs the new bridge; the record and the saved host logger stay.
  InitializeCRTLogging(std::make_shared<DefaultCRTLogSystem>(LogLevel::Trace));
  ZYL_LOGF_ERROR(ZYL_LS_COMMON_GENERAL, "to the sdk again");
  EXPECT_EQ(BridgeSetLogLevel(zyl_logger_get(), ZYL_LL_WARN), 0);
  EXPECT_EQ(BridgeGetLogLevel(zyl_logger_get(), ZYL_LS_COMMON_GENERAL), ZYL_LL_WARN);
  ShutdownCRTLogging();
  ZYL_LOGF_ERROR(ZYL_LS_COMMON_GENERAL, "to the host %d", 2);

  EXPECT_EQ(hostLines, (std::vector<std::string>{"to the host 1", "to the host 2"}));
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("to the sdk\n"), std::string::npos);
  EXPECT_NE(lines[1].find("to the sdk again\n"), std::string::npos);
  // Takes the host logger out again, so that later tests do not add to hostLines.
  zyl_logger_set(nullptr);
}

TEST_F(CrtLogging, BridgeWithoutAnSdkSinkDropsTheLine) {
  InitializeCRTLogging(std::make_shared<DefaultCRTLogSystem>(LogLevel::Trace));
  // No capturing log is alive here; the test passes if the call simply returns.
  ZYL_LOGF_ERROR(ZYL_LS_COMMON_GENERAL, "nowhere to go");
  ShutdownCRTLogging();
}

}  // namespace

#pragma once
// Logging into a temporary directory for one test process, and reading the log back.

#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"
#include "driver/log_test_support.h"
#include "support/temp_dir.h"

// The Driver reads its log settings once per process; ctest runs each case in a process of its
// own, so a case that finds the log elsewhere (a whole-binary run) is skipped.
class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Driver::GetInstance().GetLogger().GetLogFilePath().rfind(logs_.path(), 0) != 0) {
      GTEST_SKIP() << "needs a process of its own (ctest runs each case alone)";
    }
  }
  std::string Log() {
    return quarlo::testing::ReadTextFile(Driver::GetInstance().GetLogger().GetLogFilePath());
  }
  bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

  quarlo::testing::TempDir logs_;
  ScopedDriverSettings settings_{"[Driver]\nLogLevel=1\nLogPath=" + logs_.path() + "\n"};
};

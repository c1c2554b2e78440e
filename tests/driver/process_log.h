#pragma once
// The driver's log for the logged cases of one test process.
//
// The Driver reads its log settings once per process, and each suite runs its cases in one
// process: every logged case of the process therefore logs into one folder, kept until the
// process ends, and reads back only what was written after it began. A case whose process read
// other settings first (a whole-binary run, with other cases before it) is skipped.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "driver/driver.h"
#include "driver/log_test_support.h"
#include "support/temp_dir.h"

class ProcessLog {
 public:
  ProcessLog() : settings_("[Driver]\nLogLevel=1\nLogPath=" + Folder().path() + "\n") {}

  // Call from the case's SetUp (after the settings are in place, before anything is logged);
  // false when the case must be skipped.
  bool Begin() {
    const std::string path = Driver::GetInstance().GetLogger().GetLogFilePath();
    if (path.rfind(Folder().path(), 0) != 0) return false;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    start_ = error ? 0 : static_cast<size_t>(size);
    return true;
  }

  // What the driver logged since Begin.
  std::string Written() const {
    const std::string text =
        quarlo::testing::ReadTextFile(Driver::GetInstance().GetLogger().GetLogFilePath());
    return start_ < text.size() ? text.substr(start_) : std::string();
  }

 private:
  static const quarlo::testing::TempDir& Folder() {
    static const quarlo::testing::TempDir folder;
    return folder;
  }

  ScopedDriverSettings settings_;
  size_t start_ = 0;
};

#define QUARLO_BEGIN_PROCESS_LOG(log)                                          \
  do {                                                                         \
    if (!(log).Begin()) GTEST_SKIP() << "the process's driver logs elsewhere"; \
  } while (false)

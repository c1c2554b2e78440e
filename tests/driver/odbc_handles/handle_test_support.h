#pragma once
// Reading back what the driver logged during a case.

#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"
#include "driver/process_log.h"
#include "support/temp_dir.h"

// A case that reads back what the driver logged (see ProcessLog).
class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override { QUARLO_BEGIN_PROCESS_LOG(log_); }
  std::string Log() { return log_.Written(); }
  bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

  // A folder of the case's own, for paths a case types or stores.
  quarlo::testing::TempDir logs_;
  ProcessLog log_;
};

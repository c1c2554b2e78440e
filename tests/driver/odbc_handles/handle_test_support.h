#pragma once
// Reading back what the driver logged during a case.

#include <gtest/gtest.h>

#include <string>

#include "driver/process_log.h"

// A case that reads back what the driver logged (see ProcessLog).
class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override { QUARLO_BEGIN_PROCESS_LOG(log_); }
  std::string Log() { return log_.Written(); }
  bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

  ProcessLog log_;
};

#pragma once
// The bridge that puts the SDK's own log lines into the driver log, between the driver's lines
// and under the same lock. Installed by the SDK start-up when UseZylLogger starts with "1".

#include "sdk/core/utils/logging/formatted_log_system.h"

class ZylSdkLogger : public Zyl::Utils::Logging::FormattedLogSystem {
 public:
  ZylSdkLogger();
  ~ZylSdkLogger() override;

  // Each driver line is flushed; the SDK's lines reach the disk with the next one.
  void Flush() override {}
  // Appends the line to the driver log unchanged (its control characters escaped, its final line
  // feed kept); nothing when the driver log is off. Never throws.
  void ProcessFormattedStatement(std::string statement) override;
};

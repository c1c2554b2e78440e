#pragma once
// The bridge that puts the SDK's own log lines into the driver log, between the driver's lines
// and under the same lock. Installed by the SDK start-up when UseZylLogger starts with "1".

#include "sdk/core/utils/logging/log_system_interface.h"

class ZylSdkLogger : public Zyl::Utils::Logging::LogSystemInterface {
 public:
  ZylSdkLogger();
  ~ZylSdkLogger() override;

  Zyl::Utils::Logging::LogLevel GetLogLevel() const override { return level_; }
  void Log(Zyl::Utils::Logging::LogLevel level, const char* tag, const char* format, ...) override;
  void LogStream(Zyl::Utils::Logging::LogLevel level, const char* tag,
                 const std::ostringstream& message) override;
  // Each driver line is flushed; the SDK's lines reach the disk with the next one.
  void Flush() override {}
  // Appends the line to the driver log unchanged (its control characters escaped, its final line
  // feed kept); nothing when the driver log is off. Never throws.
  void ProcessFormattedStatement(std::string&& statement) override;

 private:
  Zyl::Utils::Logging::LogLevel level_ = Zyl::Utils::Logging::LogLevel::Trace;
};

// One SDK line as the SDK formats it: "[LEVEL] <UTC time> <tag> [<thread>] <message>\n".
std::string FormatSdkLogLine(Zyl::Utils::Logging::LogLevel level, const char* tag,
                             const std::string& message);

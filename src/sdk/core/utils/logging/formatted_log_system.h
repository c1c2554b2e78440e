#pragma once
// Turns a statement into one line: level tag, UTC time with milliseconds, tag, thread id, message.
// What happens to the line is the derived class's business.

#include <string>

#include "sdk/core/utils/logging/log_system_interface.h"

namespace Zyl::Utils::Logging {

class FormattedLogSystem : public LogSystemInterface {
 public:
  explicit FormattedLogSystem(LogLevel logLevel);

  LogLevel GetLogLevel() const override { return logLevel_; }

  // Neither form tests the level: the statement did.
  __attribute__((format(printf, 4, 5))) void Log(LogLevel logLevel, const char* tag,
                                                 const char* formatStr, ...) override;
  void LogStream(LogLevel logLevel, const char* tag,
                 const std::ostringstream& messageStream) override;

  // "[LEVEL] yyyy-mm-dd hh:mm:ss.mmm tag [thread] ".
  static std::string FormatLinePrefix(LogLevel logLevel, const char* tag);

 private:
  LogLevel logLevel_;
};

}  // namespace Zyl::Utils::Logging

#pragma once
// The one replaceable sink of every SDK log statement.

#include <sstream>
#include <string>

#include "sdk/core/utils/logging/log_level.h"

namespace Zyl::Utils::Logging {

class LogSystemInterface {
 public:
  virtual ~LogSystemInterface() = default;

  // Statements above this level are dropped before anything is formatted.
  virtual LogLevel GetLogLevel() const = 0;

  // printf form: tag and format are NUL-terminated texts.
  __attribute__((format(printf, 4, 5))) virtual void Log(LogLevel logLevel, const char* tag,
                                                         const char* formatStr, ...) = 0;

  // Stream form: the message is the text accumulated in the stream.
  virtual void LogStream(LogLevel logLevel, const char* tag,
                         const std::ostringstream& messageStream) = 0;

  virtual void Flush() = 0;

  // Receives one finished line, ended by a line feed.
  virtual void ProcessFormattedStatement(std::string statement) = 0;
};

}  // namespace Zyl::Utils::Logging

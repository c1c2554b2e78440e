#pragma once
// The SDK's log sink. The SDK asks for the level before it formats a statement and drops
// statements above it.

#include <iosfwd>
#include <string>

namespace Zyl {
namespace Utils {
namespace Logging {

enum class LogLevel : int {
  Off = 0,
  Fatal = 1,
  Error = 2,
  Warn = 3,
  Info = 4,
  Debug = 5,
  Trace = 6
};

class LogSystemInterface {
 public:
  virtual ~LogSystemInterface() = default;
  virtual LogLevel GetLogLevel() const = 0;
  // printf-style
  virtual void Log(LogLevel level, const char* tag, const char* format, ...) = 0;
  virtual void LogStream(LogLevel level, const char* tag, const std::ostringstream& message) = 0;
  virtual void Flush() = 0;
  // Receives one formatted line, ended by a line feed.
  virtual void ProcessFormattedStatement(std::string&& statement) = 0;
};

}  // namespace Logging
}  // namespace Utils
}  // namespace Zyl

/*
 * Builds the text of a log line and passes it to ProcessFormattedStatement, which the derived
 * class supplies. Log and LogStream share FormatLinePrefix for the head of the line and differ in
 * how they obtain the message: one formats its arguments in two passes, the other copies the
 * stream's text.
 */
#include "sdk/core/utils/logging/formatted_log_system.h"

#include <cstdarg>
#include <cstdio>

#include "platform/thread_id.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/memory/zyl_memory.h"

namespace Zyl::Utils::Logging {

const char* LogLevelTag(LogLevel level) {
  switch (level) {
    case LogLevel::Fatal:
      return "[FATAL] ";
    case LogLevel::Error:
      return "[ERROR] ";
    case LogLevel::Warn:
      return "[WARN] ";
    case LogLevel::Info:
      return "[INFO] ";
    case LogLevel::Debug:
      return "[DEBUG] ";
    case LogLevel::Trace:
      return "[TRACE] ";
    default:
      return "[UNKOWN] ";
  }
}

FormattedLogSystem::FormattedLogSystem(LogLevel logLevel) : logLevel_(logLevel) {}

std::string FormattedLogSystem::FormatLinePrefix(LogLevel logLevel, const char* tag) {
  std::string prefix = LogLevelTag(logLevel);
  prefix += DateTime::CalculateGmtTimestampWithMs();
  prefix += ' ';
  // Appending a null pointer to a string is undefined, so a missing tag counts as empty; the line
  // then has two spaces between the time and "[".
  prefix += tag != nullptr ? tag : "";
  prefix += " [";
  prefix += std::to_string(quarlo::platform::CurrentThreadId());
  prefix += "] ";
  return prefix;
}

void FormattedLogSystem::Log(LogLevel logLevel, const char* tag, const char* formatStr, ...) {
  std::string line = FormatLinePrefix(logLevel, tag);
  // With a null format, a failed or empty format or no memory for the buffer, the line still goes
  // out, holding just its prefix.
  if (formatStr != nullptr) {
    va_list args;
    va_start(args, formatStr);
    va_list counting;
    // The counting pass works on a copy, which leaves args unread for the pass that writes.
    va_copy(counting, args);
    const int length = std::vsnprintf(nullptr, 0, formatStr, counting);
    va_end(counting);
    if (length > 0) {
      const size_t size = static_cast<size_t>(length) + 1;
      char* buffer = NewArray<char>(size, "FormattedLogSystem");
      if (buffer != nullptr) {
        std::vsnprintf(buffer, size, formatStr, args);
        // Appended by length, so a NUL inside the message does not cut it short.
        line.append(buffer, static_cast<size_t>(length));
        Free(buffer);
      }
    }
    va_end(args);
  }
  line += '\n';
  ProcessFormattedStatement(std::move(line));
}

void FormattedLogSystem::LogStream(LogLevel logLevel, const char* tag,
                                   const std::ostringstream& messageStream) {
  std::string line = FormatLinePrefix(logLevel, tag);
  line += messageStream.str();
  line += '\n';
  ProcessFormattedStatement(std::move(line));
}

}  // namespace Zyl::Utils::Logging

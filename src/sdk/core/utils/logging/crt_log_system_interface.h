#pragma once
// The object the runtime libraries' log calls are forwarded to.

#include <cstdarg>

#include "sdk/core/utils/logging/log_level.h"

namespace Zyl::Utils::Logging {

class CRTLogSystemInterface {
 public:
  virtual ~CRTLogSystemInterface() = default;
  virtual LogLevel GetLogLevel() const = 0;
  virtual void SetLogLevel(LogLevel level) = 0;
  // `args` is an already started argument list for `format`.
  virtual void Log(LogLevel level, const char* subjectName, const char* format, va_list args) = 0;
  virtual void Flush() = 0;
};

}  // namespace Zyl::Utils::Logging

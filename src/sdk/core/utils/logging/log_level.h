#pragma once
#include <cstdint>

namespace Zyl::Utils::Logging {

// Shared with the runtime libraries, which number their levels the same way. A statement of level
// L is written when the sink's level is at least L, so Off writes nothing.
enum class LogLevel : int32_t {
  Off = 0,
  Fatal = 1,
  Error = 2,
  Warn = 3,
  Info = 4,
  Debug = 5,
  Trace = 6,
};

// The tag at the head of a line: "[FATAL] " to "[TRACE] "; any other value gives "[UNKOWN] "
// (spelt as the existing log readers expect it).
const char* LogLevelTag(LogLevel level);

}  // namespace Zyl::Utils::Logging

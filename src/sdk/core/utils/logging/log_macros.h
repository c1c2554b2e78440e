#pragma once
// The two forms of an SDK log statement. Both test the sink and its level first, so a statement
// that is not written formats nothing and evaluates none of its message arguments.
//
//   ZYL_LOG(Warn, "DateTime", "Incoming String to parse too long with length: %zu", length);
//   ZYL_LOGSTREAM(Debug, "FileSystem", "Environment value for variable " << name << " is " << v);

#include <sstream>

#include "sdk/core/utils/logging/log_level.h"
#include "sdk/core/utils/logging/logging.h"

#define ZYL_LOG(level, tag, ...)                                                    \
  do {                                                                              \
    ::Zyl::Utils::Logging::LogSystemInterface* zylLogSystem_ =                      \
        ::Zyl::Utils::Logging::GetLogSystem();                                      \
    if (zylLogSystem_ != nullptr &&                                                 \
        zylLogSystem_->GetLogLevel() >= ::Zyl::Utils::Logging::LogLevel::level) {   \
      zylLogSystem_->Log(::Zyl::Utils::Logging::LogLevel::level, tag, __VA_ARGS__); \
    }                                                                               \
  } while (0)

#define ZYL_LOGSTREAM(level, tag, streamExpression)                                         \
  do {                                                                                      \
    ::Zyl::Utils::Logging::LogSystemInterface* zylLogSystem_ =                              \
        ::Zyl::Utils::Logging::GetLogSystem();                                              \
    if (zylLogSystem_ != nullptr &&                                                         \
        zylLogSystem_->GetLogLevel() >= ::Zyl::Utils::Logging::LogLevel::level) {           \
      std::ostringstream zylLogStream_;                                                     \
      zylLogStream_ << streamExpression;                                                    \
      zylLogSystem_->LogStream(::Zyl::Utils::Logging::LogLevel::level, tag, zylLogStream_); \
    }                                                                                       \
  } while (0)

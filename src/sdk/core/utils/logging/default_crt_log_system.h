#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "sdk/core/utils/logging/crt_log_system_interface.h"

namespace Zyl::Utils::Logging {

// Formats each runtime message and hands it to the installed SDK sink with the subject name as the
// tag. Destruction stops new calls and waits (at most 200 ms) for the ones in progress.
class DefaultCRTLogSystem : public CRTLogSystemInterface {
 public:
  explicit DefaultCRTLogSystem(LogLevel level);
  ~DefaultCRTLogSystem() override;

  LogLevel GetLogLevel() const override { return level_.load(); }
  void SetLogLevel(LogLevel level) override { level_.store(level); }
  void Log(LogLevel level, const char* subjectName, const char* format, va_list args) override;
  void Flush() override {}

 private:
  std::atomic<LogLevel> level_;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> callsInProgress_{0};
  std::condition_variable stopSignal_;
  std::mutex stopMutex_;
};

}  // namespace Zyl::Utils::Logging

/*
 * Collects log lines in memory so a test can ask what the code under test logged. The scoped
 * object creates the sink and hands it to the logging library, which then passes it finished
 * statements; queries read them back. One mutex guards the stored lines for both sides.
 */
#pragma once
// A log sink that keeps every finished line, installed for the life of the object.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/core/utils/logging/formatted_log_system.h"
#include "sdk/core/utils/logging/logging.h"

namespace Zyl::testing {

class CapturingLogSystem : public Utils::Logging::FormattedLogSystem {
 public:
  explicit CapturingLogSystem(Utils::Logging::LogLevel level) : FormattedLogSystem(level) {}
  void Flush() override {}
  void ProcessFormattedStatement(std::string statement) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(statement));
  }
  // Returns a copy made under the lock, so a caller can walk the result while other threads still
  // add lines.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Whether any line holds `text`.
inline bool AnyLogLineHas(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class ScopedCapturingLog {
 public:
  explicit ScopedCapturingLog(Utils::Logging::LogLevel level = Utils::Logging::LogLevel::Trace)
      : sink_(std::make_shared<CapturingLogSystem>(level)) {
    Utils::Logging::InitializeLogging(sink_);
  }
  // This body runs before sink_ is released. It restores no earlier log system, so two of these
  // objects should not overlap.
  ~ScopedCapturingLog() { Utils::Logging::ShutdownLogging(); }
  std::vector<std::string> Lines() { return sink_->Lines(); }
  // How many lines hold `text`.
  int CountLines(const std::string& text) {
    int count = 0;
    for (const std::string& line : Lines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

 private:
  std::shared_ptr<CapturingLogSystem> sink_;
};

}  // namespace Zyl::testing

#pragma once
// A runtime logger that keeps every line it is given (all subjects at TRACE), installed for its
// lifetime, so tests can check the texts the runtime logs.

#include <zyl/common/logging.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace crt_test {

struct LogLine {
  zyl_log_level level;
  zyl_log_subject_t subject;
  std::string text;
};

class RecordingLogger {
 public:
  RecordingLogger() { zyl_logger_set(&logger_); }
  ~RecordingLogger() { zyl_logger_set(nullptr); }
  RecordingLogger(const RecordingLogger&) = delete;
  RecordingLogger& operator=(const RecordingLogger&) = delete;

  const std::vector<LogLine>& Lines() const { return lines_; }
  void Clear() { lines_.clear(); }
  bool Has(const std::string& text) const {
    for (const auto& line : lines_) {
      if (line.text == text) return true;
    }
    return false;
  }
  size_t Count(const std::string& text) const {
    size_t count = 0;
    for (const auto& line : lines_) count += line.text == text ? 1 : 0;
    return count;
  }
  // One line of all, for failure messages.
  std::string Joined() const {
    std::string all;
    for (const auto& line : lines_) all += line.text + "\n";
    return all;
  }
  zyl_logger* Logger() { return &logger_; }

 private:
  static int Log(zyl_logger* logger, zyl_log_level level, zyl_log_subject_t subject,
                 const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    static_cast<RecordingLogger*>(logger->p_impl)->lines_.push_back({level, subject, line});
    return 0;
  }
  static zyl_log_level Level(zyl_logger*, zyl_log_subject_t) { return ZYL_LL_TRACE; }
  static void CleanUp(zyl_logger*) {}

  zyl_logger_vtable vtable_{Log, Level, CleanUp, nullptr};
  zyl_logger logger_{&vtable_, nullptr, this};
  std::vector<LogLine> lines_;
};

}  // namespace crt_test

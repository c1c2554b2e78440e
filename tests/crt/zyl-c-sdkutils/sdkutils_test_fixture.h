#pragma once
// The library started for each test, and a logger that keeps every line, so tests can check
// the reasons the engine gives.

#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/sdkutils/sdkutils.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace sdkutils_test {

inline zyl_byte_cursor Cur(const char* text) { return zyl_byte_cursor_from_c_str(text); }
inline zyl_byte_cursor Cur(const std::string& text) {
  return zyl_byte_cursor_from_array(text.data(), text.size());
}
inline std::string Str(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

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
  // One line of all, for failure messages.
  std::string Joined() const {
    std::string all;
    for (const auto& line : lines_) all += line.text + "\n";
    return all;
  }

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

class SdkutilsTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_sdkutils_library_init(zyl_default_allocator()); }
  void TearDown() override { zyl_sdkutils_library_clean_up(); }

  zyl_allocator* alloc = zyl_default_allocator();
  RecordingLogger log;
};

}  // namespace sdkutils_test

#pragma once
// The driver log: one process-wide text log, on or off as a whole (LogLevel), in rotating files
// under LogPath. Every line reads
//   <UTC time>: tid(<thread>): <source file>(<line>): <function>: <values joined by blanks>
//
// Log statements (each guarded: a failure of the logger goes to stderr, never to the caller):
//   LOG_MSG("Log enter.");                      message form
//   LOG_ERROR("Unknown handle type.");          error form, ">>>ERROR:" first
//   THROW_SQL_EXCEPTION(message, sqlstate);      logs the throw form, throws SqlException (-1)
//   THROW_SQL_EXCEPTION_WITH_CODE(message, sqlstate, code);   the same with a given return code

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "driver/sql_exception.h"
#include "platform/owner_only_file.h"

namespace driver_log {

// The source path relative to src/driver ("driver.cpp", "metadata_fetcher/metadata_utils.cpp");
// the base name for a file outside it.
constexpr const char* SourceFileName(const char* path) {
  constexpr char kMarker[] = "src/driver/";
  constexpr size_t kMarkerLength = sizeof(kMarker) - 1;
  const char* relative = nullptr;
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') base = p + 1;
    if (p == path || p[-1] == '/') {
      size_t i = 0;
      while (i < kMarkerLength && p[i] == kMarker[i]) ++i;
      if (i == kMarkerLength) relative = p + kMarkerLength;
    }
  }
  return relative != nullptr ? relative : base;
}

// Texts are written with their control characters escaped (\n, \r, \t, \xNN), so that no value can
// begin a line of its own.
void AppendText(std::string& out, std::string_view text);
void AppendSigned(std::string& out, long long value);
void AppendUnsigned(std::string& out, unsigned long long value);
void AppendFloating(std::string& out, double value);
// Sixteen upper-case hexadecimal digits, zero-padded, no prefix.
void AppendPointer(std::string& out, const void* value);

template <class T>
void AppendValue(std::string& out, const T& value) {
  using V = std::decay_t<T>;
  using Plain = std::remove_cv_t<T>;  // arrays stay arrays: a literal is never null
  if constexpr (std::is_same_v<Plain, char*> || std::is_same_v<Plain, const char*>) {
    AppendText(out, value != nullptr ? std::string_view(value) : std::string_view("(null)"));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    AppendText(out, std::string_view(value));
  } else if constexpr (std::is_same_v<V, bool>) {
    out.push_back(value ? '1' : '0');
  } else if constexpr (std::is_same_v<V, char>) {
    AppendText(out, std::string_view(&value, 1));
  } else if constexpr (std::is_enum_v<V>) {
    AppendValue(out, static_cast<std::underlying_type_t<V>>(value));
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    AppendSigned(out, value);
  } else if constexpr (std::is_integral_v<V>) {
    AppendUnsigned(out, value);
  } else if constexpr (std::is_floating_point_v<V>) {
    AppendFloating(out, static_cast<double>(value));
  } else if constexpr (std::is_pointer_v<V> || std::is_null_pointer_v<V>) {
    AppendPointer(out, static_cast<const void*>(value));
  } else {
    static_assert(std::is_pointer_v<V>, "a log value is a text, a number or a pointer");
  }
}

// What a log statement writes to stderr when the logger fails (what == null: not a std::exception).
void ReportLoggerFailure(const char* what) noexcept;

}  // namespace driver_log

class Logger {
 public:
  static constexpr uint64_t kMaxFileSize = 31457280;  // 30 MiB

  // Reads LogPath and LogLevel and, when logging is on, opens the first file.
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  bool IsEnabled() const { return enabled_.load(std::memory_order_acquire) == 1; }

  // One line; may throw (the log statements catch).
  template <class... Values>
  void Log(const char* file, unsigned line, const char* function, const Values&... values) {
    std::string text;
    bool first = true;
    ((first ? void(first = false) : text.push_back(' '), driver_log::AppendValue(text, values)),
     ...);
    WriteLine(file, line, function, text);
  }

  // Writes an already formatted text (the SDK's lines) under the same lock and rotation, without
  // a head and without flushing. Control characters other than a final line feed are escaped.
  void WriteRaw(std::string_view text);

  // The size check and switch to the next file; the caller holds the lock.
  void RotateLogFileIfNeeded();
  // Installs the file of the current number as the current one; a file there that is not the
  // user's own owner-only file is passed over for the next numbers, created new. A file that
  // cannot be opened switches logging off; the caller holds the lock.
  void OpenLogFile();
  // "quarlo_tid<thread>_<file number>.log"
  std::string GetLogFileName(uint64_t number) const;
  std::string GetLogFilePath();

  // Ends logging for the rest of the process and closes the file.
  void Close();

 private:
  void WriteLine(const char* file, unsigned line, const char* function, const std::string& text);

  std::mutex mutex_;
  std::atomic<int> enabled_{0};
  uint64_t file_number_ = 0;
  std::string thread_id_;
  std::string log_file_path_;
  std::string log_directory_;
  quarlo::platform::UniqueFile stream_;
};

// The calling thread's id in decimal (the kernel's thread id).
std::string GetThreadIdText();

// True when the text of LogLevel switches logging on: a decimal integer at its start, read as
// strtol reads it, that is not zero.
bool LogLevelEnablesLogging(std::string_view level);

// The logger of the process-wide Driver (builds the Driver on first use).
Logger* DriverLogger();

namespace driver_log {
// DriverLogger's answer, kept once it was asked: the Driver's storage is never freed, so a log
// statement that finds it reaches the logger with one load.
inline std::atomic<Logger*> g_driver_logger{nullptr};

inline Logger* CurrentLogger() {
  Logger* logger = g_driver_logger.load(std::memory_order_acquire);
  return logger != nullptr ? logger : DriverLogger();
}
}  // namespace driver_log

#define QUARLO_LOG_AS_(function, ...)                                                    \
  do {                                                                                   \
    try {                                                                                \
      ::Logger* quarlo_logger_ = ::driver_log::CurrentLogger();                          \
      if (quarlo_logger_ != nullptr && quarlo_logger_->IsEnabled()) {                    \
        constexpr const char* quarlo_log_file_ = ::driver_log::SourceFileName(__FILE__); \
        quarlo_logger_->Log(quarlo_log_file_, __LINE__, function, __VA_ARGS__);          \
      }                                                                                  \
    } catch (const std::exception& quarlo_log_error_) {                                  \
      ::driver_log::ReportLoggerFailure(quarlo_log_error_.what());                       \
    } catch (...) {                                                                      \
      ::driver_log::ReportLoggerFailure(nullptr);                                        \
    }                                                                                    \
  } while (false)

#define LOG_MSG(...) QUARLO_LOG_AS_(__func__, __VA_ARGS__)
#define LOG_ERROR(...) QUARLO_LOG_AS_(__func__, ">>>ERROR:", __VA_ARGS__)

#define THROW_SQL_EXCEPTION_WITH_CODE(message, sqlstate, code)                                  \
  do {                                                                                          \
    const auto& quarlo_throw_message_ = (message);                                              \
    const auto& quarlo_throw_state_ = (sqlstate);                                               \
    LOG_MSG("Exception thrown, message:", quarlo_throw_message_, "code:", quarlo_throw_state_); \
    throw ::SqlException(quarlo_throw_message_, quarlo_throw_state_, (code));                   \
  } while (false)

#define THROW_SQL_EXCEPTION(message, sqlstate) THROW_SQL_EXCEPTION_WITH_CODE(message, sqlstate, -1)

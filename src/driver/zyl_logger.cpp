/*
 * Writes log lines to a size-limited series of files and turns values into log text. The
 * constructor reads the path and level and opens the first file; WriteLine and WriteRaw then take
 * the mutex, test that logging is still on, rotate if needed and write. The mutex guards the
 * stream, the file number and the paths, while the enabled flag is atomic. A file that cannot be
 * opened switches logging off.
 */
#include "driver/zyl_logger.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "driver/driver_level_settings.h"
#include "platform/clock.h"
#include "platform/thread_id.h"

namespace driver_log {

// Escapes control characters so that text cannot start a line of its own: a newline becomes \n in
// two characters, and byte 0x1B becomes \x1B. Bytes from 0x80 up pass unchanged, which keeps UTF-8
// intact.
void AppendText(std::string& out, std::string_view text) {
  for (const char c : text) {
    // Without the cast, bytes above 0x7F would be negative where char is signed and be taken for
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
      }
    }
  }
}

void AppendSigned(std::string& out, long long value) {
  // The longest 64-bit value, with its sign, takes 20 characters, so to_chars cannot run out of
  // room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void AppendUnsigned(std::string& out, unsigned long long value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void AppendFloating(std::string& out, double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Fills the digits from the right and keeps leading zeros, so the width is fixed at 16: address
// 0x1F becomes 000000000000001F.
void AppendPointer(std::string& out, const void* value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
  char digits[16];
  for (int i = 15; i >= 0; --i, bits >>= 4) digits[i] = kHex[bits & 0xF];
  out.append(digits, sizeof digits);
}

// Writing to cerr may itself throw; that is swallowed because an exception leaving a noexcept
// function would end the process.
void ReportLoggerFailure(const char* what) noexcept {
  try {
    if (what != nullptr) {
      std::cerr << "Exception from logger: " << what << std::endl;
    } else {
      std::cerr << "Unknown exception from logger" << std::endl;
    }
  } catch (...) {
  }
}

}  // namespace driver_log

namespace {

// UTC "yyyy-mm-dd hh:mm:ss.mmm", milliseconds truncated.
std::string GmtTimestampWithMs() {
  using namespace std::chrono;
  const auto since_epoch =
      floor<milliseconds>(quarlo::platform::CurrentClock().Now().time_since_epoch());
  // floor rounds down even before 1970, so the remainder stays between 0 and 999: 1234 ms splits
  // into 1 s and 234 ms, and -1 ms into -1 s and 999 ms.
  const auto seconds_part = floor<seconds>(since_epoch);
  const std::time_t whole = static_cast<std::time_t>(seconds_part.count());
  std::tm parts{};
  gmtime_r(&whole, &parts);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>((since_epoch - seconds_part).count()));
  return buffer;
}

std::string WithoutTrailingNul(std::string text) {
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

std::string GetThreadIdText() { return std::to_string(quarlo::platform::CurrentThreadId()); }

// True when the leading number is not zero, judged by its digits alone so that a long one cannot
// overflow. " +05" enables logging; "-0", "abc" and an empty level do not.
bool LogLevelEnablesLogging(std::string_view level) {
  size_t i = 0;
  // strtol's white space in the "C" locale
  while (i < level.size() && (level[i] == ' ' || (level[i] >= '\t' && level[i] <= '\r'))) ++i;
  if (i < level.size() && (level[i] == '+' || level[i] == '-')) ++i;
  bool non_zero = false;
  for (; i < level.size() && level[i] >= '0' && level[i] <= '9'; ++i) {
    if (level[i] != '0') non_zero = true;
  }
  return non_zero;
}

Logger::Logger() {
  const std::string path = WithoutTrailingNul(GetDriverAttributeFromReg("LogPath"));
  const std::string level = GetDriverAttributeFromReg("LogLevel");
  // The creating thread's id, used in file names; the lines themselves carry the id of the thread
  // that writes them.
  thread_id_ = GetThreadIdText();
  // An empty LogPath names no directory: logging stays off rather than writing to the root.
  if (!LogLevelEnablesLogging(level) || path.empty()) return;
  // Set before the file is opened, because OpenLogFile clears it again on failure.
  enabled_.store(1, std::memory_order_release);
  log_directory_ = path.back() == '/' ? path : path + "/";
  std::lock_guard<std::mutex> lock(mutex_);
  OpenLogFile();
}

Logger::~Logger() = default;

// For thread 42 and number 3 this gives quarlo_tid42_3.log.
std::string Logger::GetLogFileName(uint64_t number) const {
  return "quarlo_tid" + thread_id_ + "_" + std::to_string(number) + ".log";
}

// Returns a copy made under the lock, since a rotation may replace the path at any moment.
std::string Logger::GetLogFilePath() {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_file_path_;
}

// The caller must hold mutex_. Names are tried from file_number_ upwards; if it is 3 and two are
// passed over, it becomes 5, so the number and path match the file really opened.
void Logger::OpenLogFile() {
  unsigned passed_over = 0;
  stream_ = quarlo::platform::OpenOwnerOnlyLog(
      [this](unsigned more) { return log_directory_ + GetLogFileName(file_number_ + more); },
      &passed_over);
  if (!stream_) {
    enabled_.store(0, std::memory_order_release);
    log_file_path_.clear();
    return;
  }
  file_number_ += passed_over;
  log_file_path_ = log_directory_ + GetLogFileName(file_number_);
}

// The caller must hold mutex_ and logging must be on, as the path is empty otherwise. The size is
// tested before a write, so the last line may take a file past the limit.
void Logger::RotateLogFileIfNeeded() {
  // Throws the file-system error when the file is gone; the statement's guard reports it.
  if (std::filesystem::file_size(log_file_path_) < kMaxFileSize) return;
  stream_.reset();
  ++file_number_;
  OpenLogFile();
}

void Logger::WriteLine(const char* file, unsigned line, const char* function,
                       const std::string& text) {
  if (std::string_view(function) == "operator()") function = "operator ()";
  std::string head;
  head.reserve(64 + text.size());
  std::lock_guard<std::mutex> lock(mutex_);
  if (!IsEnabled()) return;  // switched off since the caller's test
  RotateLogFileIfNeeded();
  // Rotation may have just failed to open the next file, which leaves no stream.
  if (!stream_) return;
  head += GmtTimestampWithMs();
  head += ": tid(";
  head += GetThreadIdText();
  head += "): ";
  head += file;
  head += '(';
  driver_log::AppendUnsigned(head, line);
  head += "): ";
  head += function;
  head += ": ";
  head += text;
  head += '\n';
  // The line goes out in one piece under the lock and is flushed at once, so it has left the
  // process's buffer if the program then crashes.
  std::fwrite(head.data(), 1, head.size(), stream_.get());
  std::fflush(stream_.get());
}

void Logger::WriteRaw(std::string_view text) {
  std::string escaped;
  // Only a final newline is kept as a real line end; earlier ones are escaped like other control
  // characters.
  const bool ends_line = !text.empty() && text.back() == '\n';
  driver_log::AppendText(escaped, ends_line ? text.substr(0, text.size() - 1) : text);
  if (ends_line) escaped.push_back('\n');
  std::lock_guard<std::mutex> lock(mutex_);
  if (!IsEnabled()) return;
  RotateLogFileIfNeeded();
  if (!stream_) return;
  std::fwrite(escaped.data(), 1, escaped.size(), stream_.get());
}

// Takes the lock so that a write in progress finishes first; later writers find logging off and
// return before touching the stream.
void Logger::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_.store(0, std::memory_order_release);
  stream_.reset();
  // Released, not only emptied: the library may be unloaded after this.
  std::string().swap(log_file_path_);
  std::string().swap(log_directory_);
}

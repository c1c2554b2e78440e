#pragma once
// The cross-process lock of every cache file, over platform/exclusive_file: a holder that finds the
// file taken retries every 2 seconds (on the clock seam), max(timeout, 120) / 2 times; any other
// failure ends at once. Failures are SqlException HY000 "<step> Error code:<errno>".

#include <memory>

#include "driver/auth/file_lock/file_lock.h"

namespace quarlo::platform {
class ExclusiveFile;
}

inline constexpr char kFileLockOpenFailed[] = "Couldn't open the file.";
inline constexpr char kFileLockResetFailed[] = "Couldn't reset the file.";
inline constexpr char kFileLockWriteFailed[] = "Couldn't write to the file.";
inline constexpr char kFileLockShortWrite[] = "Couldn't write content.";

// How many opens a lock tries before it gives up.
int32_t FileLockAttempts(int32_t timeout);

class WindowsFileLock : public FileLock {
 public:
  // Opens the file exclusively, creating it (0600) when missing; throws when it cannot.
  WindowsFileLock(const std::string& fileName, int32_t timeout);
  ~WindowsFileLock() override;

  std::string GetFileContent() override;
  void SetFileContent(const std::string& content) override;
  // Empties the file and moves to its start.
  void ResetFileContent();

 private:
  [[noreturn]] void LogAndThrowError(const char* message, int code);

  std::unique_ptr<quarlo::platform::ExclusiveFile> file;
};

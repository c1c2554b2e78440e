/*
 * Takes a cache file for exclusive use in the constructor, by opening it again and again while
 * another holder has it, and keeps that one handle until destruction gives the file up. The pauses
 * between opens run on the platform clock and end early once the login deadline of the waiting
 * connect comes. Reads go on from the handle's current position, so the old content has to be read
 * before it is replaced.
 */
#include "driver/auth/file_lock/win_file_lock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "driver/auth/sign_in_deadline.h"
#include "driver/zyl_logger.h"
#include "platform/clock.h"
#include "platform/exclusive_file.h"

namespace {

constexpr std::chrono::seconds kFileLockRetryStep{2};
constexpr int32_t kFileLockMinimumWait = 120;
constexpr size_t kFileLockReadChunk = 4095;

// Sleeps until the whole step has passed on the steady clock, also when woken early. False once
// the login time-out of the connect waiting here has come: no more attempts then.
bool WaitForFileLockRetry() {
  quarlo::platform::Clock& clock = quarlo::platform::CurrentClock();
  const auto until = clock.SteadyNow() + kFileLockRetryStep;
  for (auto now = clock.SteadyNow(); now < until; now = clock.SteadyNow()) {
    if (!SleepWithinDeadline(clock, std::chrono::ceil<std::chrono::milliseconds>(until - now))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A timeout of 300 gives 150 opens; 30, zero or a negative value is raised to 120 and gives 60.
int32_t FileLockAttempts(int32_t timeout) { return std::max(timeout, kFileLockMinimumWait) / 2; }

WindowsFileLock::WindowsFileLock(const std::string& fileName, int32_t timeout)
    : FileLock(fileName, timeout) {
  LOG_MSG("Log enter.");
  const int32_t attempts = FileLockAttempts(timeout);
  int lastError = EWOULDBLOCK;
  for (int32_t i = 0; i < attempts; ++i) {
    auto opened = std::make_unique<quarlo::platform::ExclusiveFile>(fileName);
    if (opened->IsOpen()) {
      file = std::move(opened);
      break;
    }
    lastError = opened->Error();
    if (!opened->HeldElsewhere()) break;
    LOG_MSG("Waiting for the file being closed, retry:", i);
    // Leaves file null, so a deadline is reported below as a failed open, with the error of the
    // last attempt.
    if (!WaitForFileLockRetry()) break;
  }
  if (!file) LogAndThrowError(kFileLockOpenFailed, lastError);
  LOG_MSG("File opened:", fileName);
}

WindowsFileLock::~WindowsFileLock() {
  LOG_MSG("Log enter.");
  file.reset();
  LOG_MSG("File closed:", fileName);
}

std::string WindowsFileLock::GetFileContent() {
  LOG_MSG("Log enter.");
  std::string content;
  char buffer[kFileLockReadChunk + 1];
  for (;;) {
    const ssize_t n = file->Read(buffer, kFileLockReadChunk);
    // A read error ends the content without an error: what was read so far is the result.
    if (n <= 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

void WindowsFileLock::ResetFileContent() {
  LOG_MSG("Log enter.");
  if (!file->Reset()) LogAndThrowError(kFileLockResetFailed, errno);
}

void WindowsFileLock::SetFileContent(const std::string& content) {
  LOG_MSG("Log enter.");
  // Emptying first keeps the tail of a longer old content from surviving behind a shorter new one.
  // If the write then fails, the old content is already gone.
  ResetFileContent();
  const ssize_t written = file->Write(content.data(), content.size());
  if (written < 0) LogAndThrowError(kFileLockWriteFailed, errno);
  if (static_cast<size_t>(written) != content.size()) LogAndThrowError(kFileLockShortWrite, errno);
}

void WindowsFileLock::LogAndThrowError(const char* message, int code) {
  const std::string text = std::string(message) + " Error code:" + std::to_string(code);
  THROW_SQL_EXCEPTION(text, "HY000");
}

/*
 * Gets the passcode from an installed source, or from the dialog when there is none. The source is
 * one per process, guarded by a mutex.
 */
#include "driver/auth/get_otp.h"

#include <mutex>
#include <utility>

#include "driver/win_config/passcode_dialog.h"
#include "driver/zyl_logger.h"

namespace {

std::mutex& PasscodeSourceMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<std::string()>& PasscodeSource() {
  static std::function<std::string()> source;
  return source;
}

}  // namespace

std::string GetPasscodeFromDialog() {
  LOG_MSG("Log enter.");
  std::function<std::string()> source;
  {
    // Only the copy is made under the lock: the source runs after it is released, so a slow one
    // holds up no other thread.
    std::lock_guard<std::mutex> lock(PasscodeSourceMutex());
    source = PasscodeSource();
  }
  return source ? source() : ShowPasscodeDialog();
}

ScopedPasscodeSource::ScopedPasscodeSource(std::function<std::string()> source) {
  std::lock_guard<std::mutex> lock(PasscodeSourceMutex());
  previous_ = std::exchange(PasscodeSource(), std::move(source));
}

ScopedPasscodeSource::~ScopedPasscodeSource() {
  std::lock_guard<std::mutex> lock(PasscodeSourceMutex());
  PasscodeSource() = std::move(previous_);
}

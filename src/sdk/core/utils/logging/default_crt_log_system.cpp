/*
 * Turns a printf-style call from the runtime into a finished message and gives it to the SDK sink
 * through LogStream. Calls are counted while they run, so that the destructor can refuse new ones
 * and wait a limited time for the rest.
 */
#include "sdk/core/utils/logging/default_crt_log_system.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <vector>

#include "sdk/core/utils/logging/logging.h"

namespace Zyl::Utils::Logging {

DefaultCRTLogSystem::DefaultCRTLogSystem(LogLevel level) : level_(level) {}

DefaultCRTLogSystem::~DefaultCRTLogSystem() {
  stopping_.store(true);
  std::unique_lock<std::mutex> lock(stopMutex_);
  stopSignal_.wait_for(lock, std::chrono::milliseconds(200),
                       [this] { return callsInProgress_.load() == 0; });
}

void DefaultCRTLogSystem::Log(LogLevel level, const char* subjectName, const char* format,
                              va_list args) {
  if (stopping_.load()) return;
  callsInProgress_.fetch_add(1);
  std::ostringstream message;
  va_list counting;
  va_copy(counting, args);
  const int length = std::vsnprintf(nullptr, 0, format, counting);
  va_end(counting);
  // An empty or failed format skips this block, and the sink still gets a statement with an empty
  // message.
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    va_list formatting;
    va_copy(formatting, args);
    std::vsnprintf(buffer.data(), buffer.size(), format, formatting);
    va_end(formatting);
    // Inserted as a C string, so the message ends at the first NUL, even one produced by a "%c"
    // argument.
    message << buffer.data();
  }
  // The sink is tested even though start-up installs it first: a runtime thread may still log
  // while the host tears logging down in another order.
  LogSystemInterface* sink = GetLogSystem();
  if (sink != nullptr) sink->LogStream(level, subjectName, message);
  // fetch_sub gives the count before the subtraction, so 1 means this was the last call in
  // progress.
  if (callsInProgress_.fetch_sub(1) == 1 && stopping_.load()) {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopSignal_.notify_all();
  }
}

}  // namespace Zyl::Utils::Logging

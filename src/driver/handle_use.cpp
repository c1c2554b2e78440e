#include "driver/handle_use.h"

#include <condition_variable>
#include <mutex>

namespace {

// Never destroyed: a call may leave a retiring object while the process exits.
std::mutex& RetireMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::condition_variable& RetireCondition() {
  static auto* condition = new std::condition_variable;
  return *condition;
}

}  // namespace

void HandleUse::NotifyRetirers() {
  // Taken and released, so a retirer between its check and its wait cannot miss this.
  { const std::lock_guard<std::mutex> lock(RetireMutex()); }
  RetireCondition().notify_all();
}

void HandleUse::WaitUntilAtMost(uint32_t remaining) const {
  std::unique_lock<std::mutex> lock(RetireMutex());
  RetireCondition().wait(lock, [&] { return Calls() <= remaining; });
}

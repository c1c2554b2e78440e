#include "driver/handle_use.h"

#include <condition_variable>
#include <mutex>
#include <new>

namespace {

// In static storage and never destroyed: a call may leave a retiring object while the process
// exits, and nothing is left on the heap when the library is unloaded. std::mutex is constant-
// initialised and has nothing to destroy.
std::mutex g_retire_mutex;
alignas(std::condition_variable) unsigned char g_condition_storage[sizeof(std::condition_variable)];

std::condition_variable& RetireCondition() {
  static std::condition_variable* const condition =
      new (g_condition_storage) std::condition_variable;
  return *condition;
}

}  // namespace

void HandleUse::NotifyRetirers() {
  // Taken and released, so a retirer between its check and its wait cannot miss this.
  { const std::lock_guard<std::mutex> lock(g_retire_mutex); }
  RetireCondition().notify_all();
}

void HandleUse::WaitUntilAtMost(uint32_t remaining) const {
  std::unique_lock<std::mutex> lock(g_retire_mutex);
  RetireCondition().wait(lock, [&] { return Calls() <= remaining; });
}

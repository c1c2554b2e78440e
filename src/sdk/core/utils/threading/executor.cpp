/*
 * Starts one std::thread per task and records it by id. A thread that finishes before the stop
 * flag is set detaches itself and removes its own entry; after that, entries stay put and the
 * destructor joins them. The flag and the table are both guarded by mutex_.
 */
#include "sdk/core/utils/threading/executor.h"

#include <system_error>

#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Utils::Threading {

DefaultExecutor::~DefaultExecutor() {
  WaitUntilStopped();
  // Nothing changes the table once stopped; finishing threads see the flag and leave it alone.
  std::unordered_map<std::thread::id, std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
  // Joined without the lock, because a finishing thread needs mutex_ in DetachFinishedThread
  // before it can end.
  for (auto& entry : threads) entry.second.join();
}

void DefaultExecutor::WaitUntilStopped() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
}

bool DefaultExecutor::SubmitToThread(std::function<void()>&& task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return false;
  try {
    std::thread thread([this, task = std::move(task)]() {
      task();
      DetachFinishedThread();
    });
    // Read before the move, which leaves thread without an id.
    const std::thread::id id = thread.get_id();
    threads_.emplace(id, std::move(thread));
  } catch (const std::system_error& error) {
    ZYL_LOG(Error, "DefaultExecutor", "Failed to start a thread for a task: %s", error.what());
    return false;
  }
  return true;
}

void DefaultExecutor::DetachFinishedThread() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return;  // the destructor joins this thread
  const auto entry = threads_.find(std::this_thread::get_id());
  if (entry == threads_.end()) return;
  entry->second.detach();
  threads_.erase(entry);
}

}  // namespace Zyl::Utils::Threading

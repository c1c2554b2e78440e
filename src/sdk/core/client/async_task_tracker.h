#pragma once
// The tasks a client's future and handler forms put on its executor, counted from submission to
// the end of the handler, so that the client's destruction waits for them before its members go
// (all but the task on the destroying thread itself, which may be a handler ending the client).
// Each task keeps the executor alive; the last one to finish on an executor nobody else holds
// lets it go on a thread of its own, since an executor's end waits for its own threads.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include <system_error>
#include <thread>
#include <utility>

#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/threading/executor.h"

namespace Zyl::Client {

class AsyncTaskTracker {
  struct State {
    std::mutex mutex;
    std::condition_variable finished;
    int64_t pending = 0;
  };

 public:
  class Ticket {
   public:
    Ticket(std::shared_ptr<State> state, std::shared_ptr<Utils::Threading::Executor> executor);
    ~Ticket() { Finish(false); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    // The task is over (or was never taken); a second call does nothing. `onTaskThread`: called
    // from the task itself, on a thread of the executor.
    void Finish(bool onTaskThread);
    // Marks the calling thread as this task's while it runs.
    class Running {
     public:
      explicit Running(const Ticket& ticket);
      ~Running();
      Running(const Running&) = delete;
      Running& operator=(const Running&) = delete;

     private:
      const State* previous_;
    };

   private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Utils::Threading::Executor> executor_;
    bool finished_ = false;
  };

  AsyncTaskTracker() : state_(std::make_shared<State>()) {}
  AsyncTaskTracker(const AsyncTaskTracker&) = delete;
  AsyncTaskTracker& operator=(const AsyncTaskTracker&) = delete;

  std::shared_ptr<Ticket> Begin(std::shared_ptr<Utils::Threading::Executor> executor) const;
  // Returns once every task but the one running on this thread (if any) has finished.
  void WaitForTasks() const;
  int64_t Pending() const;

 private:
  std::shared_ptr<State> state_;
};

// The tracker state whose task runs on this thread, if any.
inline thread_local const void* tRunningAsyncTaskState = nullptr;

inline AsyncTaskTracker::Ticket::Ticket(std::shared_ptr<State> state,
                                 std::shared_ptr<Utils::Threading::Executor> executor)
    : state_(std::move(state)), executor_(std::move(executor)) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  ++state_->pending;
}

inline void AsyncTaskTracker::Ticket::Finish(bool onTaskThread) {
  std::shared_ptr<Utils::Threading::Executor> last;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (finished_) return;
    finished_ = true;
    // Every share a task holds is dropped under this mutex, so one count of 1 means this is the
    // last share anywhere.
    if (executor_ && executor_.use_count() == 1) {
      last = std::move(executor_);
    } else {
      executor_.reset();
    }
    --state_->pending;
    state_->finished.notify_all();
  }
  if (!last) return;
  if (!onTaskThread) return;  // dropped here, on a thread that is not the executor's
  try {
    std::thread([executor = std::move(last)]() mutable { executor.reset(); }).detach();
  } catch (const std::system_error&) {
    // Kept rather than ended under its own thread.
    ZYL_LOGSTREAM(Error, "AsyncTaskTracker", "No thread to end the executor on; it is kept");
    new std::shared_ptr<Utils::Threading::Executor>(std::move(last));
  }
}

inline AsyncTaskTracker::Ticket::Running::Running(const Ticket& ticket)
    : previous_(static_cast<const State*>(tRunningAsyncTaskState)) {
  tRunningAsyncTaskState = ticket.state_.get();
}

inline AsyncTaskTracker::Ticket::Running::~Running() { tRunningAsyncTaskState = previous_; }

inline std::shared_ptr<AsyncTaskTracker::Ticket> AsyncTaskTracker::Begin(
    std::shared_ptr<Utils::Threading::Executor> executor) const {
  return std::make_shared<Ticket>(state_, std::move(executor));
}

inline void AsyncTaskTracker::WaitForTasks() const {
  const int64_t own = tRunningAsyncTaskState == state_.get() ? 1 : 0;
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->finished.wait(lock, [&] { return state_->pending <= own; });
}

inline int64_t AsyncTaskTracker::Pending() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->pending;
}

}  // namespace Zyl::Client

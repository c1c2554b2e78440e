#pragma once
// Task executors. The default one runs every task on a thread of its own and keeps no pool.

#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace Zyl::Utils::Threading {

class Executor {
 public:
  virtual ~Executor() = default;
  // After this, submissions are refused. Tasks already running are not waited for.
  virtual void WaitUntilStopped() = 0;
  // True when the task was handed to a thread; false (the task dropped) when it was not.
  virtual bool SubmitToThread(std::function<void()>&& task) = 0;

  // Submits a callable with its arguments bound.
  template <typename Fn, typename... Args>
  bool Submit(Fn&& fn, Args&&... args) {
    return SubmitToThread(std::bind(std::forward<Fn>(fn), std::forward<Args>(args)...));
  }
};

class DefaultExecutor : public Executor {
 public:
  DefaultExecutor() = default;
  // Stops, then waits for every task that is still running.
  ~DefaultExecutor() override;
  DefaultExecutor(const DefaultExecutor&) = delete;
  DefaultExecutor& operator=(const DefaultExecutor&) = delete;

  void WaitUntilStopped() override;
  // False when stopped, or when no thread could be started for the task (the executor stays
  // usable).
  bool SubmitToThread(std::function<void()>&& task) override;

 private:
  void DetachFinishedThread();

  // Guards the thread table and the stop flag. Submissions hold it while the new thread is put in
  // the table, so a task that ends at once still finds its entry.
  std::mutex mutex_;
  bool stopped_ = false;
  std::unordered_map<std::thread::id, std::thread> threads_;
};

}  // namespace Zyl::Utils::Threading

#include "connection_threads.h"

#include <system_error>

namespace quarlo_local {

ConnectionThreads::~ConnectionThreads() { shutdown(); }

void ConnectionThreads::enqueue(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.push_back(std::move(task));
  // Each idle thread takes one task; a task beyond them gets a new thread.
  if (tasks_.size() > idle_) {
    try {
      threads_.emplace_back([this] { Work(); });
      return;
    } catch (const std::system_error&) {
      // No thread to be had: the task waits for one that finishes its connection.
    }
  }
  wake_.notify_one();
}

void ConnectionThreads::shutdown() {
  while (true) {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutting_down_ = true;
      threads.swap(threads_);
    }
    if (threads.empty()) return;
    wake_.notify_all();
    for (std::thread& thread : threads) thread.join();
  }
}

void ConnectionThreads::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    ++idle_;
    wake_.wait(lock, [&] { return !tasks_.empty() || shutting_down_; });
    --idle_;
    if (tasks_.empty()) return;  // shutting down with nothing left to serve
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace quarlo_local

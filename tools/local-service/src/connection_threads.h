#pragma once
// The HTTP server's task queue: every accepted connection is served on a thread of its own for as
// long as it stays open (keep-alive included), so clients that hold many connections never wait
// behind each other. Threads that finish a connection wait for the next one.

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quarlo_local {

class ConnectionThreads : public httplib::TaskQueue {
 public:
  ConnectionThreads() = default;
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;
  ~ConnectionThreads() override;

  void enqueue(std::function<void()> task) override;
  // Lets the waiting tasks run, then joins every thread.
  void shutdown() override;

 private:
  void Work();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool shutting_down_ = false;
};

}  // namespace quarlo_local

#pragma once
// The back-off pause between two attempts of a call. It waits on the client's shut-down signal,
// so ending a client never waits out a back-off: a signalled sleeper wakes every sleeping call
// and answers every later pause at once.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Zyl::Client {

class RetrySleeper {
 public:
  RetrySleeper() = default;
  RetrySleeper(const RetrySleeper&) = delete;
  RetrySleeper& operator=(const RetrySleeper&) = delete;
  virtual ~RetrySleeper() = default;

  // True when the whole delay passed; false as soon as the shut-down signal is (or was) given.
  virtual bool Sleep(std::chrono::milliseconds delay);
  // Wakes every sleeping call; any number of calls, from any thread.
  void SignalShutdown();
  bool IsShutdownSignalled() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable signal_;
  bool shutdown_ = false;
};

}  // namespace Zyl::Client

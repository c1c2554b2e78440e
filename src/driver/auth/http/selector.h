#pragma once
// Waits until one of the registered sockets is readable. poll(), not select(): a descriptor of
// 1024 or more, which a busy host application easily holds, would overrun an fd_set.

#include <poll.h>

#include <cstddef>
#include <vector>

class Selector {
 public:
  static constexpr std::size_t kMaxHandles = 64;

  // -1 is refused (logged "File descriptor is negative."); a handle already there or a 65th one
  // is not added.
  void Register(int handle);
  // Before the handle is closed; a handle not there is ignored.
  void Unregister(int handle);
  // True when a registered socket is readable within the time-out; false on time-out or error.
  // With no handle registered it only waits out the time-out.
  bool Select(long seconds, long microseconds);
  // After a Select that returned false: poll's errno when it failed (an interruption is not a
  // failure), 0 when the time-out passed.
  int LastError() const { return lastError; }
  // After a Select that returned true: whether `handle` was among the readable ones.
  bool IsReadable(int handle) const;

  std::size_t HandleCount() const { return handles.size(); }
  int HighestHandle() const { return highest; }

 private:
  int highest = 0;
  int lastError = 0;
  std::vector<pollfd> handles;
};

/*
 * Keeps one list of poll entries across waits: Register and Unregister change it, Select polls it,
 * and IsReadable reads the results that the last Select left in the entries.
 */
#include "driver/auth/http/selector.h"

#include <algorithm>
#include <cerrno>

#include "driver/zyl_logger.h"

void Selector::Register(int handle) {
  LOG_MSG("Log enter.");
  if (handle < 0) {
    LOG_MSG("File descriptor is negative.");
    return;
  }
  const bool known = std::any_of(handles.begin(), handles.end(),
                                 [handle](const pollfd& entry) { return entry.fd == handle; });
  if (!known && handles.size() < kMaxHandles) handles.push_back(pollfd{handle, POLLIN, 0});
  highest = std::max(highest, handle);
}

void Selector::Unregister(int handle) {
  handles.erase(std::remove_if(handles.begin(), handles.end(),
                               [handle](const pollfd& entry) { return entry.fd == handle; }),
                handles.end());
}

bool Selector::Select(long seconds, long microseconds) {
  LOG_MSG("Log enter.");
  const long long milliseconds = seconds * 1000LL + microseconds / 1000;
  // A failed poll may leave revents unwritten; cleared here, they cannot show IsReadable the
  // readiness of an earlier wait.
  for (pollfd& entry : handles) entry.revents = 0;
  // The cap of a day, 86400000 ms, keeps a long time-out within int.
  const int ready = poll(handles.data(), handles.size(),
                         static_cast<int>(std::min<long long>(milliseconds, 24LL * 3600 * 1000)));
  lastError = ready < 0 && errno != EINTR ? errno : 0;
  if (ready <= 0) return false;
  return std::any_of(handles.begin(), handles.end(), [](const pollfd& entry) {
    // A hang-up or error counts as readable, so that the owner reads the socket and learns of its
    // end.
    return (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  });
}

bool Selector::IsReadable(int handle) const {
  return std::any_of(handles.begin(), handles.end(), [handle](const pollfd& entry) {
    return entry.fd == handle && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  });
}

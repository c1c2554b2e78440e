#pragma once
// A file held for one user at a time, across threads and processes: what the credentials caches
// use as their lock. The file is opened read-write (created owner-only when missing, never through
// a symbolic link, never inherited by a started program) and locked with flock, which also refuses
// a second open file of the same process. Failures report errno; EWOULDBLOCK means another holder.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace quarlo::platform {

class ExclusiveFile {
 public:
  // Opens and locks without waiting. On failure IsOpen() is false and Error() holds errno.
  explicit ExclusiveFile(const std::string& path);
  ~ExclusiveFile();
  ExclusiveFile(const ExclusiveFile&) = delete;
  ExclusiveFile& operator=(const ExclusiveFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Error() const { return error_; }
  // Another holder has the file: worth waiting for, unlike every other error.
  bool HeldElsewhere() const;

  // Like read(2) at the current position, EINTR retried; -1 sets errno.
  ssize_t Read(char* buffer, size_t size);
  // Empties the file and moves to its start; false sets errno.
  bool Reset();
  // Like write(2), partial writes continued; -1 sets errno.
  ssize_t Write(const char* data, size_t size);

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace quarlo::platform

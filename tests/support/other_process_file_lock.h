#pragma once
// A file locked by another process (a small Python program) until the object is destroyed: what a
// second connection of the same user looks like to the cache files' lock.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace quarlo::testing {

class OtherProcessFileLock {
 public:
  // Returns once the other process holds the lock (bounded poll), or with Held() false.
  OtherProcessFileLock(const std::string& path, const std::string& marker) {
    const std::string command =
        "/usr/bin/python3 -c \"import fcntl, os, sys; f = os.open('" + path +
        "', os.O_RDWR | os.O_CREAT, 0o600); fcntl.flock(f, fcntl.LOCK_EX); open('" + marker +
        "', 'w').close(); sys.stdin.read()\"";
    process_ = popen(command.c_str(), "w");
    for (int i = 0; process_ != nullptr && i < 3000 && access(marker.c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    held_ = process_ != nullptr && access(marker.c_str(), F_OK) == 0;
  }
  ~OtherProcessFileLock() { Release(); }
  OtherProcessFileLock(const OtherProcessFileLock&) = delete;
  OtherProcessFileLock& operator=(const OtherProcessFileLock&) = delete;

  bool Held() const { return held_; }
  // Closing its input ends the process, which lets the file go.
  void Release() {
    if (process_ != nullptr) pclose(process_);
    process_ = nullptr;
  }

 private:
  FILE* process_ = nullptr;
  bool held_ = false;
};

}  // namespace quarlo::testing

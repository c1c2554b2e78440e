#pragma once
// A cache file held for exclusive use for as long as the object lives: no other holder, in this
// process or another, opens it meanwhile. Its owner reads the whole file once and may replace it.

#include <cstdint>
#include <string>

class FileLock {
 public:
  FileLock(std::string fileName, int32_t timeout)
      : fileName(std::move(fileName)), timeout(timeout) {}
  virtual ~FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // The bytes from the current position to the end of the file.
  virtual std::string GetFileContent() = 0;
  // Replaces the whole file.
  virtual void SetFileContent(const std::string& content) = 0;

 protected:
  std::string fileName;
  int32_t timeout;  // seconds
};

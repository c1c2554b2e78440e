#pragma once
// A file of the state folder that a result is written into once, through a buffer, and then read
// in ranges by any thread. It is removed with its owner, so rows on disk live exactly as long as
// something names them, and none of them stays in memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "held_folder.h"

namespace quarlo_local {

class SpoolFile {
 public:
  // `name` in `folder`, created owner-only; it must not exist yet. Throws when it cannot be
  // created.
  SpoolFile(std::shared_ptr<const HeldFolder> folder, std::string name);
  // One that only counts what is appended, and keeps nothing.
  SpoolFile() = default;
  ~SpoolFile();  // closes and removes the file
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  void Append(std::string_view bytes);
  // Writes out what is buffered; false when anything could not be written.
  bool Finish();
  uint64_t Size() const { return size_; }  // every byte appended
  // Reads [offset, offset + length) of what is written; false when the file cannot give it.
  bool Read(uint64_t offset, char* into, std::size_t length) const;

 private:
  void Flush();

  std::shared_ptr<const HeldFolder> folder_;
  std::string name_;
  FileDescriptor fd_;
  std::string buffer_;
  uint64_t size_ = 0;
  bool failed_ = false;
};

}  // namespace quarlo_local

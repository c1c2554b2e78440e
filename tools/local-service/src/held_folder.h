#pragma once
// A folder reached through a descriptor that was checked once. Every file in it is opened,
// listed, measured and removed relative to that descriptor, never by a path: renaming the folder
// or putting a link in its place after the check changes nothing the service reaches.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarlo_local {

// A descriptor closed with its owner; -1 for none.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class HeldFolder {
 public:
  // `path` (made owner-only when missing and `make`), refused unless it is a folder, not a link,
  // the user's and not writable by group or others. `kind` names it in messages ("the state
  // folder"); a refusal is a runtime_error "<kind> <path> <why>; <remedy>".
  HeldFolder(const std::filesystem::path& path, bool make, std::string kind, std::string remedy);

  int Fd() const { return fd_.Get(); }
  // The path it was opened by, for messages and for the user; the service never opens it.
  const std::filesystem::path& Shown() const { return shown_; }

  // The subfolder `name`, checked as this one was; made owner-only (created when missing and
  // `make`). nullopt when it is missing and not to be made.
  std::optional<HeldFolder> Subfolder(const std::string& name, bool make) const;
  // openat with O_NOFOLLOW and O_CLOEXEC added; an invalid descriptor (errno set) on failure.
  FileDescriptor Open(const std::string& name, int flags, mode_t mode = 0600) const;
  // The entry `name` as lstat sees it; nullopt when there is none.
  std::optional<struct stat> Entry(const std::string& name) const;
  std::optional<uint64_t> SizeOf(const std::string& name) const;
  // Removes the file `name` (a link itself, never what it names); false when it could not.
  bool Remove(const std::string& name) const;
  // Every entry but "." and ".."; throws when the folder cannot be listed.
  std::vector<std::string> Names() const;
  // Removes everything inside, folders with their content; a link is removed, never followed.
  void Empty() const;
  // A name of `name` in this folder that the kernel resolves through the held descriptor
  // (/proc/self/fd/N/name), for libraries that open files by name only.
  std::string ThroughDescriptor(const std::string& name) const;

 private:
  HeldFolder() = default;

  FileDescriptor fd_;
  std::filesystem::path shown_;
  std::string kind_;
  std::string remedy_;
};

}  // namespace quarlo_local

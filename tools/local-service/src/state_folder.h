#pragma once
// The service's state folder, held by one service at a time. The service empties and narrows
// what it keeps there, so the folder and its subfolders must be the user's own: not a link, owned
// by the user and not writable by group or others (who could otherwise point an entry anywhere).
// Nothing inside is followed through a link.

#include <filesystem>
#include <string>

namespace quarlo_local {

class StateFolder {
 public:
  // Opens `path` (made owner-only when missing), checks it and takes its lock. Throws a
  // runtime_error naming the folder when it is refused or another service holds it; nothing in
  // it is touched before the lock is held.
  explicit StateFolder(std::filesystem::path path);
  ~StateFolder();  // frees the lock
  StateFolder(const StateFolder&) = delete;
  StateFolder& operator=(const StateFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The subfolder `name`, made owner-only when missing and checked as the folder is; throws
  // naming it when it is refused.
  std::filesystem::path Subfolder(const std::string& name) const;
  // Removes everything inside the subfolder `name`; a link inside is removed, never followed.
  void Empty(const std::string& name) const;

 private:
  std::string Shown() const { return "the state folder " + path_.string(); }
  std::string InFolder(const std::string& name) const;

  std::filesystem::path path_;
  int folder_fd_ = -1;
  int lock_fd_ = -1;
};

}  // namespace quarlo_local

#pragma once
// The service's state folder, held by one service at a time. The service empties and narrows
// what it keeps there, so the folder and its subfolders must be the user's own: not a link, owned
// by the user and not writable by group or others (who could otherwise point an entry anywhere).
// Everything in it is reached through the descriptor checked at the start, never by its path.

#include <filesystem>
#include <memory>
#include <string>

#include "held_folder.h"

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

  const std::filesystem::path& Path() const { return folder_.Shown(); }
  const HeldFolder& Folder() const { return folder_; }
  // The subfolder `name`, made owner-only when missing and checked as the folder is; throws
  // naming it when it is refused.
  std::shared_ptr<const HeldFolder> Subfolder(const std::string& name) const;

 private:
  HeldFolder folder_;
  FileDescriptor lock_;
};

}  // namespace quarlo_local

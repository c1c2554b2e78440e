/*
 * Opens a folder once, vets it through the resulting descriptor, and does the later work with the
 * *at calls on that descriptor. The constructor and Subfolder both go through OpenChecked, so each
 * level passes the same tests; Subfolder resolves its name against the parent's descriptor, and
 * Empty hands the descriptor to RemoveInside, which recurses the same way. After construction the
 * stored path feeds only messages and Shown. Refusals and listing failures are thrown, while Open,
 * Entry, SizeOf and Remove report failure in their return value.
 */
#include "held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace quarlo_local {
namespace {

// The mask drops the file type and keeps the permission and special bits: 040775 gives "0775".
std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// `name` under `at` as a folder descriptor, refused when it is a link, not a folder, not the
// user's or writable by group or others. `shown`: how the refusal names it.
FileDescriptor OpenChecked(int at, const std::string& name, const std::string& shown,
                           const std::string& remedy) {
  // Throws every time; the declared return type only lets each failing branch be written as a
  // return.
  auto refuse = [&](const std::string& why) -> FileDescriptor {
    throw std::runtime_error(shown + " " + why + "; " + remedy);
  };
  FileDescriptor fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) {
    // Saved at once, since the fstatat below can overwrite errno.
    const int failure = errno;
    struct stat link {};
    // A link can fail the open with the same ENOTDIR as a plain file, so the entry itself is
    // looked at to name the right reason.
    if (::fstatat(at, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
      return refuse("is a link (the service follows no link in its folders)");
    }
    if (failure == ENOTDIR) return refuse("is not a folder");
    return refuse(std::string("cannot be opened: ") + std::strerror(failure));
  }
  // The tests read the opened descriptor, not the name, so they judge the very folder that is
  // returned.
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    return refuse(std::string("cannot be read: ") + std::strerror(errno));
  }
  if (info.st_uid != ::geteuid()) {
    return refuse("belongs to another user (uid " + std::to_string(info.st_uid) + ")");
  }
  // Mode 0775 masked with 022 leaves 020 and is refused; 0755 leaves 0 and passes.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refuse("is writable by group or others (mode " + Octal(info.st_mode) +
                  "; chmod go-w makes it the user's alone)");
  }
  return fd;
}

// Works depth first, because AT_REMOVEDIR takes only an empty folder. The first failure throws,
// and what was removed before it stays removed.
void RemoveInside(int folder, const std::filesystem::path& shown) {
  // A fresh descriptor, because closedir closes the one given to fdopendir while the caller still
  // needs `folder`.
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed);
  if (entries == nullptr) {
    if (listed >= 0) ::close(listed);
    throw std::runtime_error("cannot list " + shown.string() + ": " + std::strerror(errno));
  }
  // The names are gathered before anything is removed, so the removals cannot disturb the listing.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(entries);
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    int flags = 0;
    if (S_ISDIR(info.st_mode)) {
      const FileDescriptor inner(
          ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!inner.Valid()) {
        throw std::runtime_error("cannot open " + (shown / name).string() + ": " +
                                 std::strerror(errno));
      }
      RemoveInside(inner.Get(), shown / name);
      flags = AT_REMOVEDIR;
    }
    if (::unlinkat(folder, name.c_str(), flags) != 0 && errno != ENOENT) {
      throw std::runtime_error("cannot remove " + (shown / name).string() + ": " +
                               std::strerror(errno));
    }
  }
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// Closes the descriptor held so far and leaves -1 in `other`, so that only one owner closes it;
// the self-move test keeps an object from closing its own.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

HeldFolder::HeldFolder(const std::filesystem::path& path, bool make, std::string kind,
                       std::string remedy)
    : kind_(std::move(kind)), remedy_(std::move(remedy)) {
  // "folder/" would make the open follow a link named "folder".
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  shown_ = text;
  const std::string shown = kind_ + " " + text;
  struct stat existing {};
  // Because lstat sees a dangling link as existing, nothing is made in its place and OpenChecked
  // refuses it.
  if (make && ::lstat(text.c_str(), &existing) != 0 && errno == ENOENT) {
    if (shown_.has_parent_path()) std::filesystem::create_directories(shown_.parent_path());
    // EEXIST means someone else made the entry in between; OpenChecked still decides whether it is
    // acceptable.
    if (::mkdir(text.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::runtime_error(shown + " cannot be made: " + std::strerror(errno) + "; " + remedy_);
    }
  }
  fd_ = OpenChecked(AT_FDCWD, text, shown, remedy_);
}

std::optional<HeldFolder> HeldFolder::Subfolder(const std::string& name, bool make) const {
  const std::string shown = (shown_ / name).string() + " in " + kind_;
  if (make && ::mkdirat(Fd(), name.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error(shown + " cannot be made: " + std::strerror(errno) + "; " + remedy_);
  }
  if (!make && !Entry(name)) return std::nullopt;
  HeldFolder folder;
  folder.fd_ = OpenChecked(Fd(), name, shown, remedy_);
  // mkdirat leaves an existing folder's mode alone, so one found at 0755 is narrowed to 0700 here,
  // after the checks.
  if (make && ::fchmod(folder.Fd(), 0700) != 0) {
    throw std::runtime_error(shown + " cannot be made owner-only; " + remedy_);
  }
  folder.shown_ = shown_ / name;
  folder.kind_ = kind_;
  folder.remedy_ = remedy_;
  return folder;
}

FileDescriptor HeldFolder::Open(const std::string& name, int flags, mode_t mode) const {
  return FileDescriptor(::openat(Fd(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

std::optional<struct stat> HeldFolder::Entry(const std::string& name) const {
  struct stat info {};
  if (::fstatat(Fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info;
}

std::optional<uint64_t> HeldFolder::SizeOf(const std::string& name) const {
  const std::optional<struct stat> info = Entry(name);
  if (!info || !S_ISREG(info->st_mode)) return std::nullopt;
  return static_cast<uint64_t>(info->st_size);
}

// With flags 0 a folder is not removed and gives false; an entry already missing counts as
// success.
bool HeldFolder::Remove(const std::string& name) const {
  return ::unlinkat(Fd(), name.c_str(), 0) == 0 || errno == ENOENT;
}

std::vector<std::string> HeldFolder::Names() const {
  const int listed = ::openat(Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed);
  if (entries == nullptr) {
    if (listed >= 0) ::close(listed);
    throw std::runtime_error("cannot list " + shown_.string() + ": " + std::strerror(errno));
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(entries);
  return names;
}

void HeldFolder::Empty() const { RemoveInside(Fd(), shown_); }

// With descriptor 7, "a.db" becomes "/proc/self/fd/7/a.db". The text is good only in this process
// and while this object holds the descriptor open.
std::string HeldFolder::ThroughDescriptor(const std::string& name) const {
  return "/proc/self/fd/" + std::to_string(Fd()) + "/" + name;
}

}  // namespace quarlo_local

#include "state_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quarlo_local {
namespace {

constexpr const char* kLockName = "lock";

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

// `shown`: "the state folder <path>" or "<path> in the state folder".
[[noreturn]] void Refuse(const std::string& shown, const std::string& why) {
  throw std::runtime_error(shown + " " + why + "; give --state a folder of your own");
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// `name` under `at` as a folder descriptor, refused when it is a link, not a folder, not the
// user's or writable by group or others.
int OpenChecked(int at, const std::string& name, const std::string& shown) {
  const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int failure = errno;
    struct stat link {};
    if (::fstatat(at, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
      Refuse(shown, "is a link (the service follows no link in its state folder)");
    }
    if (failure == ENOTDIR) Refuse(shown, "is not a folder");
    Refuse(shown, std::string("cannot be opened: ") + std::strerror(failure));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int failure = errno;
    ::close(fd);
    Refuse(shown, std::string("cannot be read: ") + std::strerror(failure));
  }
  if (info.st_uid != ::geteuid()) {
    ::close(fd);
    Refuse(shown, "belongs to another user (uid " + std::to_string(info.st_uid) + ")");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(fd);
    Refuse(shown, "is writable by group or others (mode " + Octal(info.st_mode) +
                      "; chmod go-w makes it the user's alone)");
  }
  return fd;
}

void RemoveInside(int folder, const std::filesystem::path& shown) {
  const int listed = ::dup(folder);
  DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed);
  if (entries == nullptr) {
    if (listed >= 0) ::close(listed);
    throw std::runtime_error("cannot list " + shown.string() + ": " + std::strerror(errno));
  }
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
      const int inner =
          ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) {
        throw std::runtime_error("cannot open " + (shown / name).string() + ": " +
                                 std::strerror(errno));
      }
      const Descriptor closing{inner};
      RemoveInside(inner, shown / name);
      flags = AT_REMOVEDIR;
    }
    if (::unlinkat(folder, name.c_str(), flags) != 0 && errno != ENOENT) {
      throw std::runtime_error("cannot remove " + (shown / name).string() + ": " +
                               std::strerror(errno));
    }
  }
}

}  // namespace

StateFolder::StateFolder(std::filesystem::path path) {
  // "folder/" would make the open follow a link named "folder".
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  path_ = text;
  struct stat existing {};
  if (::lstat(path_.c_str(), &existing) != 0 && errno == ENOENT) {
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
    if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
      Refuse(Shown(), std::string("cannot be made: ") + std::strerror(errno));
    }
  }
  folder_fd_ = OpenChecked(AT_FDCWD, path_.string(), Shown());
  lock_fd_ = ::openat(folder_fd_, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    const int failure = errno;
    ::close(folder_fd_);
    Refuse(Shown(), "has no usable lock file " + (path_ / kLockName).string() + ": " +
                      std::strerror(failure));
  }
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    const int failure = errno;
    ::close(lock_fd_);
    ::close(folder_fd_);
    if (failure == EWOULDBLOCK) {
      throw std::runtime_error("another local service runs on the state folder " +
                               path_.string() + " (it holds " + (path_ / kLockName).string() +
                               "); stop it first, or give --state another folder");
    }
    Refuse(Shown(), std::string("cannot be locked: ") + std::strerror(failure));
  }
}

std::string StateFolder::InFolder(const std::string& name) const {
  return (path_ / name).string() + " in the state folder";
}

StateFolder::~StateFolder() {
  ::close(lock_fd_);
  ::close(folder_fd_);
}

std::filesystem::path StateFolder::Subfolder(const std::string& name) const {
  if (::mkdirat(folder_fd_, name.c_str(), 0700) != 0 && errno != EEXIST) {
    Refuse(InFolder(name), std::string("cannot be made: ") + std::strerror(errno));
  }
  const Descriptor folder{OpenChecked(folder_fd_, name, InFolder(name))};
  if (::fchmod(folder.fd, 0700) != 0) Refuse(InFolder(name), "cannot be made owner-only");
  return path_ / name;
}

void StateFolder::Empty(const std::string& name) const {
  const Descriptor folder{OpenChecked(folder_fd_, name, InFolder(name))};
  RemoveInside(folder.fd, path_ / name);
}

}  // namespace quarlo_local

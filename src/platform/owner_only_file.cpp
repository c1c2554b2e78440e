#include "platform/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quarlo::platform {
namespace {

UniqueFile OpenChecked(const std::string& path, int flags, const char* stdio_mode) {
  const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  std::FILE* file = fdopen(fd, stdio_mode);
  if (file == nullptr) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return UniqueFile(file);
}

bool WriteWholeData(int fd, const std::string& data) {
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

UniqueFile OpenOwnerOnlyFile(const std::string& path, WriteMode mode) {
  // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it is refused just after.
  const int flags =
      O_WRONLY | O_CREAT | O_NONBLOCK | (mode == WriteMode::kAppend ? O_APPEND : O_TRUNC);
  UniqueFile file = OpenChecked(path, flags, mode == WriteMode::kAppend ? "a" : "w");
  if (file) {
    const int fd = fileno(file.get());
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return file;
}

UniqueFile OpenFileNoFollow(const std::string& path) {
  UniqueFile file = OpenChecked(path, O_RDONLY | O_NONBLOCK, "r");
  if (file) {
    const int fd = fileno(file.get());
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return file;
}

bool ReplaceOwnerOnlyFile(const std::string& path, const std::string& contents) {
  mode_t mode = S_IRUSR | S_IWUSR;
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0) {
    if (S_ISLNK(existing.st_mode)) {
      errno = ELOOP;
      return false;
    }
    if (!S_ISREG(existing.st_mode)) {
      errno = EINVAL;
      return false;
    }
    mode &= existing.st_mode;
  } else if (errno != ENOENT) {
    return false;
  }
  std::string temporary = path + ".XXXXXX";
  // mkstemp creates the file 0600 with O_EXCL, so nothing planted at the name is followed.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0 && WriteWholeData(fd, contents) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
  const int saved = errno;
  unlink(temporary.c_str());
  errno = saved;
  return false;
}

CreateOnceResult CreateFileOnce(const std::string& path, const std::string& contents,
                                unsigned mode) {
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return CreateOnceResult::kFailed;
  const mode_t allowed = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
  bool ok = fchmod(fd, static_cast<mode_t>(mode) & allowed) == 0 && WriteWholeData(fd, contents) &&
            fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  CreateOnceResult result = CreateOnceResult::kFailed;
  if (ok) {
    // link() fails with EEXIST for any entry at the name, a dangling link included.
    if (link(temporary.c_str(), path.c_str()) == 0) {
      result = CreateOnceResult::kCreated;
    } else if (errno == EEXIST) {
      result = CreateOnceResult::kExists;
    }
  }
  const int saved = errno;
  unlink(temporary.c_str());
  errno = saved;
  return result;
}

bool EnsureOwnerOnlyDirectory(const std::string& path) {
  if (mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) return false;
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace quarlo::platform

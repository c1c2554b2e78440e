#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/owner_only_file.h"

namespace quarlo::platform {
namespace {

// A file of someone else is never used (nor narrowed, which root could do); the user's own file
// left readable by others by an older writer is narrowed to the owner on first use.
bool NarrowToOwner(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (info.st_uid != geteuid()) {
    errno = kNotOwnerOnly;
    return false;
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && fchmod(fd, S_IRUSR | S_IWUSR) != 0) return false;
  return IsOwnerOnlyRegularFile(fd);
}

}  // namespace

ExclusiveFile::ExclusiveFile(const std::string& path) {
  // O_NONBLOCK keeps a FIFO planted at the path from blocking; it is refused just after.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                      S_IRUSR | S_IWUSR);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  if (!NarrowToOwner(fd) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error_ = errno;
    close(fd);
    return;
  }
  int locked = -1;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    error_ = errno;
    close(fd);
    return;
  }
  fd_ = fd;
}

ExclusiveFile::~ExclusiveFile() {
  // Closing the only descriptor of the open file releases the lock.
  if (fd_ >= 0) close(fd_);
}

bool ExclusiveFile::HeldElsewhere() const {
  return fd_ < 0 && (error_ == EWOULDBLOCK || error_ == EAGAIN);
}

ssize_t ExclusiveFile::Read(char* buffer, size_t size) {
  ssize_t n = -1;
  do {
    n = read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool ExclusiveFile::Reset() {
  return lseek(fd_, 0, SEEK_SET) == 0 && ftruncate(fd_, 0) == 0;
}

ssize_t ExclusiveFile::Write(const char* data, size_t size) {
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd_, data + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    written += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(written);
}

}  // namespace quarlo::platform

/*
 * Opens, creates and replaces files so that the decision to use one rests on what was really
 * opened. The opening functions go through OpenChecked, which checks the descriptor rather than
 * the path, so swapping the entry afterwards changes nothing. Whole-file writers fill a mkstemp
 * file in the target's folder, sync it, and only then give it the final name by rename or link.
 * Failures are reported through errno, which is why it is saved around each close and unlink that
 * cleans up.
 */
#include "platform/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quarlo::platform {
namespace {

// Tries to pass over a file that fails the owner-only check before giving up on logging.
constexpr unsigned kLogNameAttempts = 100;

// The check for reading: owner and permission bits do not matter. OpenChecked passes on the errno
// set here.
bool IsRegularFile(int fd) {
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) return true;
  errno = EINVAL;
  return false;
}

// `check` must set errno when it refuses. Once fdopen succeeds the stream owns the descriptor;
// until then each failing path closes it here.
UniqueFile OpenChecked(const std::string& path, int flags, const char* stdio_mode,
                       bool (*check)(int)) {
  const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return nullptr;
  if (!check(fd)) {
    const int saved = errno;
    close(fd);
    errno = saved;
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

// write may take only part of the data, so each round resumes after the bytes already accepted; a
// signal before any byte was written just repeats the round.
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

// The number goes before the extension: "/tmp/x.log" with 1 gives "/tmp/x.1.log". A dot in a
// folder name or at the start of the file name is no extension, so "/a.d/log" gives "/a.d/log.1"
// and "/tmp/.trace" gives "/tmp/.trace.1".
std::string NumberedName(const std::string& path, unsigned number) {
  if (number == 0) return path;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool has_extension =
      dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
  const size_t at = has_extension ? dot : path.size();
  return path.substr(0, at) + "." + std::to_string(number) + path.substr(at);
}

}  // namespace

bool IsOwnerOnlyRegularFile(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return false;
  }
  // A mode of 0640 fails on its group read bit; 0600 and 0400 pass.
  if (info.st_uid != geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    errno = kNotOwnerOnly;
    return false;
  }
  return true;
}

UniqueFile OpenOwnerOnlyFile(const std::string& path, WriteMode mode) {
  // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it is refused just after.
  int flags = O_WRONLY | O_CREAT | O_NONBLOCK;
  switch (mode) {
    case WriteMode::kAppend:
      flags |= O_APPEND;
      break;
    case WriteMode::kTruncate:
      // Truncated only once the check has passed: another's file keeps its contents.
      break;
    case WriteMode::kCreateNew:
      flags |= O_APPEND | O_EXCL;
      break;
  }
  // fdopen does not truncate, even with "w", so emptying the file is left to ftruncate below.
  UniqueFile file =
      OpenChecked(path, flags, mode == WriteMode::kTruncate ? "w" : "a", IsOwnerOnlyRegularFile);
  if (file) {
    const int fd = fileno(file.get());
    // O_NONBLOCK was needed only for the open; later writes use an ordinary blocking descriptor.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (mode == WriteMode::kTruncate && ftruncate(fd, 0) != 0) return nullptr;
  }
  return file;
}

UniqueFile OpenOwnerOnlyLog(const std::function<std::string(unsigned)>& name, unsigned* used) {
  UniqueFile file = OpenOwnerOnlyFile(name(0), WriteMode::kAppend);
  unsigned number = 0;
  // Only kNotOwnerOnly moves on to the next number, at most up to 99; another error, such as a
  // missing folder, ends the search at once.
  while (!file && errno == kNotOwnerOnly && ++number < kLogNameAttempts) {
    file = OpenOwnerOnlyFile(name(number), WriteMode::kCreateNew);
    // A name taken by anything, ours or not, is passed over as well.
    if (!file && errno == EEXIST) errno = kNotOwnerOnly;
  }
  if (file && used != nullptr) *used = number;
  return file;
}

UniqueFile OpenOwnerOnlyLog(const std::string& path) {
  return OpenOwnerOnlyLog([&path](unsigned number) { return NumberedName(path, number); });
}

UniqueFile OpenFileNoFollow(const std::string& path) {
  UniqueFile file = OpenChecked(path, O_RDONLY | O_NONBLOCK, "r", IsRegularFile);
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
    // Only bits present in both survive: an existing 0644 gives 0600, and 0400 stays 0400.
    mode &= existing.st_mode;
  } else if (errno != ENOENT) {
    return false;
  }
  std::string temporary = path + ".XXXXXX";
  // mkstemp creates the file 0600 with O_EXCL, so nothing planted at the name is followed.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  // The sync comes before the rename, so that a crash does not leave the final name on data that
  // never reached the disk.
  bool ok = fchmod(fd, mode) == 0 && WriteWholeData(fd, contents) && fsync(fd) == 0;
  // close stands first so that it runs even when an earlier step failed.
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
  // fchmod ignores the umask, so this mask is the limit: a `mode` of 0666 gives 0644.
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
  // Runs on success too: the linked file lives on under `path`, and only its temporary name goes.
  unlink(temporary.c_str());
  errno = saved;
  return result;
}

bool RestrictToOwner(const std::string& path) {
  // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it is refused just after.
  const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0;
  if (ok && !S_ISREG(info.st_mode)) {
    errno = EINVAL;
    ok = false;
  } else if (ok && info.st_uid != geteuid()) {
    errno = kNotOwnerOnly;
    ok = false;
  }
  if (ok && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    // Keeps the owner's bits alone: 0664 becomes 0600. fchmod needs ownership, not write access,
    // so the read-only descriptor is enough.
    ok = fchmod(fd, info.st_mode & S_IRWXU) == 0;
  }
  const int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

bool EnsureOwnerOnlyDirectory(const std::string& path) {
  // EEXIST says only that something has the name; lstat then decides whether it is a directory.
  if (mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) return false;
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace quarlo::platform

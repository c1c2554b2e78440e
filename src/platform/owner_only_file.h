#pragma once
// Files that may hold secrets or logs: created readable and writable by the owner only, and never
// opened through a symbolic link (a link planted at the path cannot redirect what we write). A file
// found at the path is written only when the open descriptor shows it is the effective user's own
// and closed to group and others: a file someone else made, or opened up, may be read by them.

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace quarlo::platform {

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// kCreateNew refuses any entry at the path (EEXIST), a symbolic link included.
enum class WriteMode { kAppend, kTruncate, kCreateNew };

// errno of a file that is not the effective user's own, or that its group or others may open.
inline constexpr int kNotOwnerOnly = EPERM;

// True when the open descriptor is a regular file of the effective user with no group or other
// permission bits; otherwise false with errno EINVAL (not a regular file) or kNotOwnerOnly.
bool IsOwnerOnlyRegularFile(int fd);

// Opens `path` for writing, creating it with mode 0600 when it is missing. Returns null (errno set)
// when the last component is a symbolic link (ELOOP), when the path is not a regular file
// (EINVAL), when what is there fails the owner-only check (kNotOwnerOnly), or when it cannot be
// opened.
UniqueFile OpenOwnerOnlyFile(const std::string& path, WriteMode mode);

// Opens a log file to append to: `name(0)` when it is missing or passes the owner-only check. A
// file there that fails the check is passed over for name(1), name(2), ..., each created new
// (O_EXCL), so a file someone else made never receives a line. `*used` (when given) gets the
// number of the name opened. Null (errno set) when no name could be opened.
UniqueFile OpenOwnerOnlyLog(const std::function<std::string(unsigned)>& name,
                            unsigned* used = nullptr);

// The same for one path: passed over for "<stem>.1<extension>", "<stem>.2<extension>", ...
UniqueFile OpenOwnerOnlyLog(const std::string& path);

// Opens `path` for reading, refusing a symbolic link or anything but a regular file as above.
UniqueFile OpenFileNoFollow(const std::string& path);

// Replaces the file at `path` by one holding `contents`: written to a temporary owner-only file in
// the same directory and renamed over the path, so readers see the old or the new file whole. The
// new file keeps an existing file's permissions where they are narrower than 0600, never wider.
// False (errno set, nothing replaced) when the path is a symbolic link or not a regular file, or
// when the temporary file cannot be written or renamed.
bool ReplaceOwnerOnlyFile(const std::string& path, const std::string& contents);

// Creates `path` holding `contents` unless something exists at that name already: written to a
// temporary file beside it (mode `mode`, at most 0644) and linked into place, which never replaces
// nor follows what is there. kExists leaves the existing entry untouched, so two processes that
// race to create the file agree on one contents.
enum class CreateOnceResult { kCreated, kExists, kFailed };
CreateOnceResult CreateFileOnce(const std::string& path, const std::string& contents,
                                unsigned mode);

// Makes the file at `path` owner-only for a writer that goes by the path (the ODBC installer): a
// missing file is created empty with mode 0600, and the user's own file loses its group and other
// permission bits. False (errno set, nothing changed) when the path is a symbolic link (ELOOP),
// not a regular file (EINVAL), another user's file (kNotOwnerOnly), or cannot be opened.
bool RestrictToOwner(const std::string& path);

// Creates the directory with mode 0700 when missing. True when it exists as a directory afterwards
// and is not a symbolic link.
bool EnsureOwnerOnlyDirectory(const std::string& path);

}  // namespace quarlo::platform

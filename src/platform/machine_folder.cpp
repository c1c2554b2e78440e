#include "platform/machine_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quarlo::platform {

bool EnsureMachineFolder(const std::string& path) {
  constexpr mode_t kMachineFolderMode = 0755;
  if (mkdir(path.c_str(), kMachineFolderMode) == 0) {
    // mkdir takes the umask off (a root shell's 077 would shut every other account out); the
    // descriptor is the folder just made, never a link put in its place.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool opened_up = fchmod(fd, kMachineFolderMode) == 0;
    close(fd);
    return opened_up;
  }
  if (errno != EEXIST) return false;
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace quarlo::platform

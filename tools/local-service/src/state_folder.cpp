/*
 * Opens the state folder and holds an exclusive flock on a file inside it for as long as the
 * object lives. The lock file is opened through folder_, so folder_ must stay declared before
 * lock_.
 */
#include "state_folder.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quarlo_local {
namespace {

constexpr const char* kLockName = "lock";
constexpr const char* kRemedy = "give --state a folder of your own";

}  // namespace

StateFolder::StateFolder(std::filesystem::path path)
    : folder_(path, true, "the state folder", kRemedy),
      lock_(folder_.Open(kLockName, O_RDWR | O_CREAT)) {
  const std::string lock_file = (Path() / kLockName).string();
  if (!lock_.Valid()) {
    throw std::runtime_error("the state folder " + Path().string() + " has no usable lock file " +
                             lock_file + ": " + std::strerror(errno) + "; " + kRemedy);
  }
  // LOCK_NB fails at once instead of waiting for the other service to stop. The kernel drops the
  // lock when its holder exits, so a lock file left behind does not block the next start.
  if (::flock(lock_.Get(), LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because building the message may change errno.
    const int failure = errno;
    if (failure == EWOULDBLOCK) {
      throw std::runtime_error("another local service runs on the state folder " + Path().string() +
                               " (it holds " + lock_file +
                               "); stop it first, or give --state another folder");
    }
    throw std::runtime_error("the state folder " + Path().string() +
                             " cannot be locked: " + std::strerror(failure) + "; " + kRemedy);
  }
}

StateFolder::~StateFolder() = default;  // closing the lock file frees the lock

std::shared_ptr<const HeldFolder> StateFolder::Subfolder(const std::string& name) const {
  std::optional<HeldFolder> folder = folder_.Subfolder(name, true);
  return std::make_shared<const HeldFolder>(std::move(*folder));
}

}  // namespace quarlo_local

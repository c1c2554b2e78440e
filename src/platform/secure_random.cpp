/*
 * Calls getrandom in a loop until the buffer is full, because one call may deliver fewer bytes
 * than asked or be interrupted by a signal.
 */
#include "platform/secure_random.h"

#include <sys/random.h>

#include <cerrno>

namespace quarlo::platform {

bool SecureRandomBytes(void* buffer, size_t length) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    const ssize_t got = getrandom(out, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace quarlo::platform

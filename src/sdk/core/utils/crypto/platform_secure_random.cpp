/*
 * Fills buffers with random bytes from the platform and records failure in m_failure, since
 * GetBytes returns nothing.
 */
#include "sdk/core/utils/crypto/platform_secure_random.h"

#include <cerrno>

#include "platform/secure_random.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Utils::Crypto {

namespace {
constexpr char kPlatformSecureRandomTag[] = "SecureRandom_BCrypt";
}

void SecureRandomBytes_BCrypt::GetBytes(unsigned char* buffer, uint64_t bufferSize) {
  // Checked before the pointer, so a null buffer with length 0 is not a failure.
  if (bufferSize == 0) return;
  if (buffer == nullptr) {
    ZYL_LOG(Fatal, kPlatformSecureRandomTag,
            "Secure Random Bytes generator can't generate: %llu bytes with nullptr buffer.",
            static_cast<unsigned long long>(bufferSize));
    m_failure = true;
    return;
  }
  if (!quarlo::platform::SecureRandomBytes(buffer, bufferSize)) {
    // Nothing here clears the flag, so a later successful call does not hide this failure; the
    // buffer must not be used.
    m_failure = true;
    ZYL_LOG(Fatal, kPlatformSecureRandomTag, "Failed to generate random number with status %d", errno);
  }
}

}  // namespace Zyl::Utils::Crypto

#pragma once
#include "sdk/core/utils/crypto/secure_random.h"

namespace Zyl::Utils::Crypto {

// The system's secure generator (platform/secure_random.h). The kernel source needs no handle,
// so construction cannot fail.
class SecureRandomBytes_BCrypt : public SecureRandomBytes {
 public:
  // A positive length with a null buffer is a failure like any other: the flag is set.
  void GetBytes(unsigned char* buffer, uint64_t bufferSize) override;
};

}  // namespace Zyl::Utils::Crypto

#pragma once
#include <cstddef>

namespace quarlo::platform {

// Fills the buffer with bytes from the kernel's cryptographically secure generator. Returns false
// only when the kernel cannot supply them; the buffer is then unspecified and must not be used.
bool SecureRandomBytes(void* buffer, size_t length);

}  // namespace quarlo::platform

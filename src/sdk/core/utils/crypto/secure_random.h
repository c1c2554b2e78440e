#pragma once
#include <cstddef>
#include <cstdint>

namespace Zyl::Utils::Crypto {

// A source of cryptographically secure bytes. Callers read the failure flag after GetBytes; once
// set it stays set.
class SecureRandomBytes {
 public:
  virtual ~SecureRandomBytes() = default;
  virtual void GetBytes(unsigned char* buffer, uint64_t bufferSize) = 0;
  explicit operator bool() const { return !m_failure; }

 protected:
  bool m_failure = false;
};

}  // namespace Zyl::Utils::Crypto

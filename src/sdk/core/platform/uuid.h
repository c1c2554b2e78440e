#pragma once
#include <cstdint>
#include <string>

namespace Zyl::Utils {

// 16 bytes; printed as upper-case hexadecimal grouped 8-4-4-4-12.
class UUID {
 public:
  UUID();
  explicit UUID(const uint8_t (&bytes)[16]);

  std::string ToString() const;
  const uint8_t* Bytes() const { return bytes_; }

  // Version 4 from the kernel's secure generator.
  static UUID RandomUUID();
  // Version 4 from a per-thread generator seeded once from the process-wide one.
  static UUID PseudoRandomUUID();

 private:
  uint8_t bytes_[16];
};

}  // namespace Zyl::Utils

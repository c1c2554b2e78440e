#pragma once
// Runtime credentials behind a class holding one reference.

#include <zyl/common/byte_buf.h>

#include <cstdint>

#include "crt/wrappers/api_allocator.h"

struct zyl_allocator;
struct zyl_credentials;

namespace Zyl {
namespace Crt {
namespace Auth {

class Credentials {
 public:
  // Holds nothing (and the runtime's error says why) when the key id or the secret is empty.
  Credentials(zyl_byte_cursor accessKeyId, zyl_byte_cursor secretKey, zyl_byte_cursor sessionToken,
              uint64_t expirationTimepointInSeconds, zyl_allocator* allocator = ApiAllocator()) noexcept;
  ~Credentials();
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  explicit operator bool() const noexcept { return credentials_ != nullptr; }
  const zyl_credentials* GetUnderlyingHandle() const noexcept { return credentials_; }

 private:
  const zyl_credentials* credentials_;
};

}  // namespace Auth
}  // namespace Crt
}  // namespace Zyl

/*
 * Creates one runtime credentials object from the given cursors and releases that reference on
 * destruction.
 */
#include "crt/wrappers/auth_credentials.h"

#include <zyl/auth/credentials.h>

namespace Zyl {
namespace Crt {
namespace Auth {

// Nothing is thrown on failure: the null that the runtime returns is stored as it is, and operator
// bool reports it, so test the object before using its handle.
Credentials::Credentials(zyl_byte_cursor accessKeyId, zyl_byte_cursor secretKey,
                         zyl_byte_cursor sessionToken, uint64_t expirationTimepointInSeconds,
                         zyl_allocator* allocator) noexcept
    : credentials_(zyl_credentials_new(allocator, accessKeyId, secretKey, sessionToken,
                                       expirationTimepointInSeconds)) {}

Credentials::~Credentials() {
  zyl_credentials_release(credentials_);
  credentials_ = nullptr;
}

}  // namespace Auth
}  // namespace Crt
}  // namespace Zyl

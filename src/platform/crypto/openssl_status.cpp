/*
 * Takes the oldest error off OpenSSL's queue, drops the rest and masks the code to stay
 * non-negative.
 */
#include "platform/crypto/openssl_status.h"

#include <openssl/err.h>

namespace quarlo::platform {

long TakeOpenSslStatus() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return -1;
  return static_cast<long>(code & 0x7fffffffUL);
}

}  // namespace quarlo::platform

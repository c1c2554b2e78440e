/*
 * Decides whether a request header takes part in the signature by looking its lower-cased name up
 * in the signer's skipped set.
 */
#include "sdk/core/auth/signer/signable_header.h"

#include <zyl/common/byte_buf.h>

#include <string_view>

#include "sdk/core/utils/string_utils.h"

namespace Zyl::Client {

bool IsSignableHeader(const zyl_byte_cursor* name, void* userData) {
  const auto* skipped = static_cast<const std::set<std::string>*>(userData);
  // The cursor is a pointer with a length and need not end in a zero byte, so both go into the
  // view.
  const std::string lowered = Utils::StringUtils::ToLower(
      std::string_view(reinterpret_cast<const char*>(name->ptr), name->len));
  return skipped->count(lowered) == 0;
}

}  // namespace Zyl::Client

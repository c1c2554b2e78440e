/*
 * Carries a bucket's session keys, token and end time from the identity provider to the signer.
 */
#pragma once
// The short-lived session credentials of one directory bucket.

#include <string>
#include <utility>

#include "sdk/core/utils/date_time.h"

namespace Zyl::Brelk {

struct BrelkExpressIdentity {
  // Empty keys mean that no session was obtained; the signer tests for them.
  BrelkExpressIdentity() = default;
  BrelkExpressIdentity(std::string accessKeyIdValue, std::string secretKeyValue,
                       std::string sessionTokenValue, Utils::DateTime expirationValue)
      : accessKeyId(std::move(accessKeyIdValue)),
        secretKey(std::move(secretKeyValue)),
        sessionToken(std::move(sessionTokenValue)),
        expiration(expirationValue) {}

  std::string accessKeyId;
  std::string secretKey;
  std::string sessionToken;
  // The provider stops reusing the identity a margin before this time.
  Utils::DateTime expiration;
};

}  // namespace Zyl::Brelk

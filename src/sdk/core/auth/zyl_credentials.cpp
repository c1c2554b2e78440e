#include "sdk/core/auth/zyl_credentials.h"

#include <cstdint>

namespace Zyl::Auth {

ZYLCredentials::ZYLCredentials() : m_expiration(NeverExpires()) {}

ZYLCredentials::ZYLCredentials(const std::string& accessKeyId, const std::string& secretKey,
                               const std::string& sessionToken)
    : ZYLCredentials(accessKeyId, secretKey, sessionToken, NeverExpires()) {}

ZYLCredentials::ZYLCredentials(const std::string& accessKeyId, const std::string& secretKey,
                               const std::string& sessionToken, Utils::DateTime expiration)
    : m_accessKeyId(accessKeyId),
      m_secretKey(secretKey),
      m_sessionToken(sessionToken),
      m_expiration(expiration) {}

bool ZYLCredentials::IsExpiringSoon() const {
  return (m_expiration - Utils::DateTime::Now()) < kExpiringSoonMs;
}

bool ZYLCredentials::IsExpired() const { return m_expiration <= Utils::DateTime::Now(); }

// The millisecond constructor saturates, so this is exactly the largest tick count.
Utils::DateTime ZYLCredentials::NeverExpires() { return Utils::DateTime(int64_t{INT64_MAX}); }

}  // namespace Zyl::Auth

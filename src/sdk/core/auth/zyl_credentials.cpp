/*
 * Implements the credentials value so that the secret key and session token are wiped before they
 * are overwritten or destroyed. Copy assignment goes through the two setters to get this, while
 * move assignment and the destructor wipe directly.
 */
#include "sdk/core/auth/zyl_credentials.h"

#include <cstdint>

#include "platform/wiped_text.h"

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

ZYLCredentials& ZYLCredentials::operator=(const ZYLCredentials& other) {
  // Without this test, self-assignment would still be caught in the setters by their own address
  // checks.
  if (this == &other) return *this;
  m_accessKeyId = other.m_accessKeyId;
  SetZYLSecretKey(other.m_secretKey);
  SetSessionToken(other.m_sessionToken);
  m_expiration = other.m_expiration;
  return *this;
}

ZYLCredentials& ZYLCredentials::operator=(ZYLCredentials&& other) noexcept {
  if (this == &other) return *this;
  m_accessKeyId = std::move(other.m_accessKeyId);
  // Wiping comes before the swaps, so `other` is left with the wiped strings and not with this
  // object's old secrets.
  quarlo::platform::WipeText(m_secretKey);
  quarlo::platform::WipeText(m_sessionToken);
  m_secretKey.swap(other.m_secretKey);
  m_sessionToken.swap(other.m_sessionToken);
  m_expiration = other.m_expiration;
  return *this;
}

ZYLCredentials::~ZYLCredentials() {
  quarlo::platform::WipeText(m_secretKey);
  quarlo::platform::WipeText(m_sessionToken);
}

void ZYLCredentials::SetZYLSecretKey(const std::string& secretKey) {
  // GetZYLSecretKey returns a reference to this member; passing it back would otherwise wipe the
  // source before it is copied.
  if (&secretKey == &m_secretKey) return;
  quarlo::platform::WipeText(m_secretKey);
  m_secretKey = secretKey;
}

void ZYLCredentials::SetSessionToken(const std::string& sessionToken) {
  if (&sessionToken == &m_sessionToken) return;
  quarlo::platform::WipeText(m_sessionToken);
  m_sessionToken = sessionToken;
}

bool ZYLCredentials::IsExpiringSoon() const {
  // With 119999 ms left this is true, with exactly 120000 it is false.
  return (m_expiration - Utils::DateTime::Now()) < kExpiringSoonMs;
}

bool ZYLCredentials::IsExpired() const { return m_expiration <= Utils::DateTime::Now(); }

// The millisecond constructor saturates, so this is exactly the largest tick count.
Utils::DateTime ZYLCredentials::NeverExpires() { return Utils::DateTime(int64_t{INT64_MAX}); }

}  // namespace Zyl::Auth

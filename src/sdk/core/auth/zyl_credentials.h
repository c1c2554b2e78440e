#pragma once
// The key pair (with its session token and expiration) that every request is signed with. The
// secret key and the token are wiped before their memory goes back: on destruction, assignment and
// every setter.

#include <string>

#include "sdk/core/utils/date_time.h"

namespace Zyl::Auth {

class ZYLCredentials {
 public:
  // Empty texts and an expiration that never comes.
  ZYLCredentials();
  ZYLCredentials(const std::string& accessKeyId, const std::string& secretKey,
                 const std::string& sessionToken = "");
  ZYLCredentials(const std::string& accessKeyId, const std::string& secretKey,
                 const std::string& sessionToken, Utils::DateTime expiration);
  ZYLCredentials(const ZYLCredentials& other) = default;
  ZYLCredentials(ZYLCredentials&& other) noexcept = default;
  ZYLCredentials& operator=(const ZYLCredentials& other);
  ZYLCredentials& operator=(ZYLCredentials&& other) noexcept;
  ~ZYLCredentials();

  const std::string& GetZYLAccessKeyId() const { return m_accessKeyId; }
  const std::string& GetZYLSecretKey() const { return m_secretKey; }
  const std::string& GetSessionToken() const { return m_sessionToken; }
  Utils::DateTime GetExpiration() const { return m_expiration; }

  void SetZYLAccessKeyId(const std::string& accessKeyId) { m_accessKeyId = accessKeyId; }
  void SetZYLSecretKey(const std::string& secretKey);
  void SetSessionToken(const std::string& sessionToken);
  void SetExpiration(Utils::DateTime expiration) { m_expiration = expiration; }

  // Unusable for signing: the key id or the secret is missing. Chains and the driver's providers
  // move on when this holds.
  bool IsEmpty() const { return m_accessKeyId.empty() || m_secretKey.empty(); }
  // Neither half of the key pair is there; the refreshing providers reload only then (a lone key
  // id is kept until it expires).
  bool HoldsNoKey() const { return m_accessKeyId.empty() && m_secretKey.empty(); }
  // Less than two minutes left (past expirations included).
  bool IsExpiringSoon() const;
  // The expiration is now or already past.
  bool IsExpired() const;

  // The largest point in time: credentials that never expire.
  static Utils::DateTime NeverExpires();

  static constexpr int64_t kExpiringSoonMs = 120000;

 private:
  std::string m_accessKeyId;
  std::string m_secretKey;
  std::string m_sessionToken;
  Utils::DateTime m_expiration;
};

}  // namespace Zyl::Auth

#pragma once
// What the SSO sign-in modules share: the seeded client registration, the refresh tokens it may
// redeem and the access tokens the portal accepts (the seeded one and those the OIDC module
// issued), with their expiry, and the account and role whose credentials the portal hands out.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace quarlo_local {

struct SsoOptions {
  std::string client_id = "quarlo-local-client";
  std::string client_secret;  // empty: a random one at start
  std::string refresh_token;  // empty: a random one at start
  std::string access_token;   // accepted by the portal; empty: a random one at start
  std::string account_id = "111122223333";
  std::string role_name = "QuarloLocalRole";
  std::chrono::seconds access_token_lifetime{28800};
  bool rotate_refresh_token = true;  // a refresh answers a new refresh token, the old one ends
};

class SsoSessions {
 public:
  // Fills the empty secrets of `options` with random ones and registers the seeded tokens.
  void Seed(SsoOptions& options);
  SsoOptions Options() const;

  // A refresh grant: nothing when the client or the refresh token is not known.
  struct Issued {
    std::string access_token;
    std::string refresh_token;  // empty when not rotated
    std::chrono::seconds lifetime{0};
  };
  enum class GrantFailure { kNone, kInvalidClient, kInvalidGrant };
  GrantFailure Refresh(const std::string& client_id, const std::string& client_secret,
                       const std::string& refresh_token, Issued& issued);

  bool AccessTokenValid(const std::string& access_token) const;

 private:
  mutable std::mutex mutex_;
  SsoOptions options_;
  std::set<std::string> refresh_tokens_;
  std::map<std::string, std::chrono::system_clock::time_point> access_tokens_;
};

}  // namespace quarlo_local

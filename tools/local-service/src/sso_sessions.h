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
#include <vector>

#include "iam_id_tokens.h"

namespace quarlo_local {

// An account the portal lists beside the seeded one.
struct SsoAccount {
  std::string account_id;
  std::string account_name;
  std::string email_address;
};

struct SsoOptions {
  std::string client_id = "quarlo-local-client";
  std::string client_secret;  // empty: a random one at start
  std::string refresh_token;  // empty: a random one at start
  std::string access_token;   // accepted by the portal; empty: a random one at start
  std::string account_id = "111122223333";
  std::string role_name = "QuarloLocalRole";
  std::chrono::seconds access_token_lifetime{28800};
  bool rotate_refresh_token = true;  // a refresh answers a new refresh token, the old one ends
  // The portal's lists: the seeded account first, then these; the seeded account's roles are
  // role_name, then extra_role_names.
  std::vector<SsoAccount> extra_accounts;
  std::vector<std::string> extra_role_names;
  // Registered clients' secrets last this long; a device code lasts device_code_lifetime, and a
  // poll sooner than device_poll_interval after the last one is told to slow down while pending.
  std::chrono::seconds client_secret_lifetime{std::chrono::hours(24 * 90)};
  std::chrono::seconds device_code_lifetime{600};
  std::chrono::seconds device_poll_interval{5};
  // The user code of every device sign-in; empty: a random one each time.
  std::string user_code;
  // The verification page StartDeviceAuthorization names; empty: the service's own page, where a
  // browser's visit approves the sign-in, or denies it when deny_on_verification is set.
  std::string verification_uri;
  bool deny_on_verification = false;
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
  // Ends an access token; false when it was not valid.
  bool Logout(const std::string& access_token);

  // Client registration: a new client id and secret, and when they were issued and end.
  struct Registration {
    std::string client_id;
    std::string client_secret;
    int64_t issued_at = 0;  // seconds since the epoch
    int64_t secret_expires_at = 0;
  };
  Registration Register();
  // The seeded client or a registered one whose secret has not ended.
  bool ClientValid(const std::string& client_id, const std::string& client_secret) const;

  // The device flow: a device and user code for a valid client, approved through Approve, then
  // redeemed once by the device-code grant.
  struct Device {
    std::string device_code;
    std::string user_code;
    std::chrono::seconds lifetime{0};
    std::chrono::seconds interval{0};
  };
  std::optional<Device> StartDevice(const std::string& client_id, const std::string& client_secret);
  bool Approve(const std::string& user_code);
  bool Deny(const std::string& user_code);
  // The visit of the verification page: Approve, or Deny when the options say so.
  bool Verify(const std::string& user_code);
  // The service's own page, known once it listens; the options' verification_uri comes first.
  void SetOwnVerificationPage(const std::string& url);
  std::string VerificationUri() const;
  enum class PollFailure { kNone, kInvalidClient, kInvalidGrant, kExpired, kPending, kSlowDown, kDenied };
  PollFailure Poll(const std::string& client_id, const std::string& client_secret,
                   const std::string& device_code, Issued& issued);
  // An access token for an exchanged assertion or subject token (the IAM grant).
  Issued IssueAccessToken();
  // The id tokens of the IAM exchange's JWT and refresh grants.
  IamIdTokens& IamTokens() { return iam_tokens_; }

 private:
  mutable std::mutex mutex_;
  SsoOptions options_;
  std::set<std::string> refresh_tokens_;
  std::map<std::string, std::chrono::system_clock::time_point> access_tokens_;
  struct RegisteredClient {
    std::string secret;
    std::chrono::system_clock::time_point secret_expires;
  };
  std::map<std::string, RegisteredClient> clients_;
  struct PendingDevice {
    std::string client_id;
    std::string user_code;
    std::chrono::system_clock::time_point expires;
    std::optional<std::chrono::steady_clock::time_point> last_poll;
    bool approved = false;
    bool denied = false;
  };
  std::string own_verification_page_;
  bool DecideLocked(const std::string& user_code, bool approve);
  std::map<std::string, PendingDevice> devices_;
  IamIdTokens iam_tokens_;
  Issued IssueLocked();
  bool ClientValidLocked(const std::string& client_id, const std::string& client_secret) const;
};

}  // namespace quarlo_local

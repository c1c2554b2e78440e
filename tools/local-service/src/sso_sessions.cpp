/*
 * Keeps the sign-in state in memory behind one mutex: clients, refresh tokens, access tokens and
 * device sign-ins. The public methods here take the mutex and leave shared work to the helpers
 * ending in Locked, which expect it to be held; since std::mutex is not recursive, a helper that
 * called a public method would deadlock. Seed comes first, as it sets the options the others read.
 * A device sign-in goes from StartDevice through Approve, Deny or Verify to Poll, and each grant
 * gets its access token from IssueLocked, which stores it where AccessTokenValid looks.
 */
#include "sso_sessions.h"

#include "crypto.h"

namespace quarlo_local {

// Generated secrets are written back into the caller's `options`, which is how the caller learns
// them. Seeding again replaces the options and drops earlier clients, tokens and device sign-ins,
// but keeps own_verification_page_ and iam_tokens_.
void SsoSessions::Seed(SsoOptions& options) {
  if (options.client_secret.empty()) options.client_secret = RandomHex(16);
  if (options.refresh_token.empty()) options.refresh_token = RandomHex(24);
  if (options.access_token.empty()) options.access_token = RandomHex(24);
  std::lock_guard<std::mutex> lock(mutex_);
  options_ = options;
  refresh_tokens_ = {options.refresh_token};
  access_tokens_.clear();
  clients_.clear();
  devices_.clear();
  // The seeded access token expires like an issued one, by default 28800 s (8 hours) after
  // seeding.
  access_tokens_[options.access_token] =
      std::chrono::system_clock::now() + options.access_token_lifetime;
}

SsoOptions SsoSessions::Options() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_;
}

// The client is checked before the token, so a wrong secret answers kInvalidClient whatever the
// token is. `issued` is left untouched on failure.
SsoSessions::GrantFailure SsoSessions::Refresh(const std::string& client_id,
                                               const std::string& client_secret,
                                               const std::string& refresh_token, Issued& issued) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ClientValidLocked(client_id, client_secret)) return GrantFailure::kInvalidClient;
  if (refresh_tokens_.count(refresh_token) == 0) return GrantFailure::kInvalidGrant;
  issued = IssueLocked();
  // The old token ends and the new one begins under the same lock, so of two simultaneous
  // refreshes with one token, one succeeds and the other gets kInvalidGrant. Without rotation
  // issued.refresh_token stays empty and the old token goes on working.
  if (options_.rotate_refresh_token) {
    refresh_tokens_.erase(refresh_token);
    issued.refresh_token = RandomHex(24);
    refresh_tokens_.insert(issued.refresh_token);
  }
  return GrantFailure::kNone;
}

bool SsoSessions::AccessTokenValid(const std::string& access_token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = access_tokens_.find(access_token);
  return found != access_tokens_.end() && std::chrono::system_clock::now() < found->second;
}

bool SsoSessions::Logout(const std::string& access_token) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = access_tokens_.find(access_token);
  // Repeats the test of AccessTokenValid instead of calling it, because that method would lock the
  // mutex a second time. At the exact expiry time a token already counts as ended in both.
  if (found == access_tokens_.end() || std::chrono::system_clock::now() >= found->second) return false;
  access_tokens_.erase(found);
  return true;
}

SsoSessions::Registration SsoSessions::Register() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::system_clock::now();
  Registration registration;
  registration.client_id = "client-" + RandomHex(8);
  registration.client_secret = RandomHex(24);
  // The clock is read once for both forms of the expiry. The reported times are cut to whole
  // seconds while the stored one keeps its fraction, so the secret never ends before the time the
  // client was told. With the default 90 days (7776000 s), issued_at 1700000000 gives
  // secret_expires_at 1707776000.
  registration.issued_at =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  registration.secret_expires_at = registration.issued_at + options_.client_secret_lifetime.count();
  clients_[registration.client_id] = {registration.client_secret, now + options_.client_secret_lifetime};
  return registration;
}

bool SsoSessions::ClientValid(const std::string& client_id, const std::string& client_secret) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ClientValidLocked(client_id, client_secret);
}

bool SsoSessions::ClientValidLocked(const std::string& client_id,
                                    const std::string& client_secret) const {
  // The seeded id is settled here by its secret alone and has no expiry; a wrong secret does not
  // fall through to the registered clients.
  if (ConstantTimeEquals(client_id, options_.client_id)) {
    return ConstantTimeEquals(client_secret, options_.client_secret);
  }
  const auto found = clients_.find(client_id);
  return found != clients_.end() && ConstantTimeEquals(client_secret, found->second.secret) &&
         std::chrono::system_clock::now() < found->second.secret_expires;
}

std::optional<SsoSessions::Device> SsoSessions::StartDevice(const std::string& client_id,
                                                            const std::string& client_secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ClientValidLocked(client_id, client_secret)) return std::nullopt;
  Device device{RandomHex(24), options_.user_code.empty() ? RandomHex(4) : options_.user_code,
                options_.device_code_lifetime, options_.device_poll_interval};
  // Keyed by device code, so sign-ins that share a fixed user code stay separate. The empty last
  // poll means that the first poll is never too soon.
  devices_[device.device_code] = {client_id, device.user_code,
                                  std::chrono::system_clock::now() + device.lifetime, std::nullopt, false,
                                  false};
  return device;
}

bool SsoSessions::Approve(const std::string& user_code) {
  std::lock_guard<std::mutex> lock(mutex_);
  return DecideLocked(user_code, true);
}

bool SsoSessions::Deny(const std::string& user_code) {
  std::lock_guard<std::mutex> lock(mutex_);
  return DecideLocked(user_code, false);
}

// With deny_on_verification set, a visit counts as a denial, yet the result is still true when the
// code was found.
bool SsoSessions::Verify(const std::string& user_code) {
  std::lock_guard<std::mutex> lock(mutex_);
  return DecideLocked(user_code, !options_.deny_on_verification);
}

// Every waiting sign-in with that code: a fixed user code may stand for several.
bool SsoSessions::DecideLocked(const std::string& user_code, bool approve) {
  // Flags are only ever set here, so a sign-in both approved and denied is denied in either order,
  // as Poll looks at `denied` first. An expired sign-in that has not been polled since still
  // matches, so true does not promise that the next Poll succeeds.
  bool found = false;
  for (auto& [code, device] : devices_) {
    if (device.user_code == user_code) {
      (approve ? device.approved : device.denied) = true;
      found = true;
    }
  }
  return found;
}

void SsoSessions::SetOwnVerificationPage(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  own_verification_page_ = url;
}

std::string SsoSessions::VerificationUri() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!options_.verification_uri.empty()) return options_.verification_uri;
  // The fixed address is the last resort, used until SetOwnVerificationPage has been called.
  return own_verification_page_.empty() ? "https://device.sso.local/" : own_verification_page_;
}

SsoSessions::PollFailure SsoSessions::Poll(const std::string& client_id, const std::string& client_secret,
                                           const std::string& device_code, Issued& issued) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ClientValidLocked(client_id, client_secret)) return PollFailure::kInvalidClient;
  const auto found = devices_.find(device_code);
  // A code started by another client is answered just like an unknown one.
  if (found == devices_.end() || found->second.client_id != client_id) return PollFailure::kInvalidGrant;
  // This reference points into the map and dangles once the entry is erased, so the branches below
  // must not read `device` after the erase.
  PendingDevice& device = found->second;
  // Expiry is tested before the decision, so an approved code that is polled too late still
  // answers kExpired. Each final outcome erases the entry; polling again then gives kInvalidGrant.
  if (std::chrono::system_clock::now() >= device.expires) {
    devices_.erase(found);
    return PollFailure::kExpired;
  }
  if (device.denied) {
    devices_.erase(found);
    return PollFailure::kDenied;
  }
  if (device.approved) {
    devices_.erase(found);
    issued = IssueLocked();
    // A device grant gets a refresh token whatever rotate_refresh_token says, since there is no
    // earlier one to keep using.
    issued.refresh_token = RandomHex(24);
    refresh_tokens_.insert(issued.refresh_token);
    return PollFailure::kNone;
  }
  // The steady clock keeps the interval right when the system time is changed. Polls that come too
  // soon also restart the wait: with a 5 s interval, polls at 0, 3, 7 and 12 s answer pending,
  // slow down, slow down (only 4 s after the last) and pending.
  const auto now = std::chrono::steady_clock::now();
  const bool too_soon = device.last_poll && now - *device.last_poll < options_.device_poll_interval;
  device.last_poll = now;
  return too_soon ? PollFailure::kSlowDown : PollFailure::kPending;
}

// Checks no client or assertion; the caller must have done so before asking for a token.
SsoSessions::Issued SsoSessions::IssueAccessToken() {
  std::lock_guard<std::mutex> lock(mutex_);
  return IssueLocked();
}

// Needs the mutex held. It leaves refresh_token empty, for Refresh and Poll to fill where their
// grant calls for one.
SsoSessions::Issued SsoSessions::IssueLocked() {
  Issued issued;
  issued.access_token = RandomHex(24);
  issued.lifetime = options_.access_token_lifetime;
  access_tokens_[issued.access_token] = std::chrono::system_clock::now() + issued.lifetime;
  return issued;
}

}  // namespace quarlo_local

#include "sso_sessions.h"

#include "crypto.h"

namespace quarlo_local {

void SsoSessions::Seed(SsoOptions& options) {
  if (options.client_secret.empty()) options.client_secret = RandomHex(16);
  if (options.refresh_token.empty()) options.refresh_token = RandomHex(24);
  if (options.access_token.empty()) options.access_token = RandomHex(24);
  std::lock_guard<std::mutex> lock(mutex_);
  options_ = options;
  refresh_tokens_ = {options.refresh_token};
  access_tokens_.clear();
  access_tokens_[options.access_token] =
      std::chrono::system_clock::now() + options.access_token_lifetime;
}

SsoOptions SsoSessions::Options() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_;
}

SsoSessions::GrantFailure SsoSessions::Refresh(const std::string& client_id,
                                               const std::string& client_secret,
                                               const std::string& refresh_token, Issued& issued) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ConstantTimeEquals(client_id, options_.client_id) ||
      !ConstantTimeEquals(client_secret, options_.client_secret)) {
    return GrantFailure::kInvalidClient;
  }
  if (refresh_tokens_.count(refresh_token) == 0) return GrantFailure::kInvalidGrant;
  issued.access_token = RandomHex(24);
  issued.lifetime = options_.access_token_lifetime;
  access_tokens_[issued.access_token] = std::chrono::system_clock::now() + issued.lifetime;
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

}  // namespace quarlo_local

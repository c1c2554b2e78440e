/*
 * Copies a usable access token from the SSO cache into the caller's token, checking presence first
 * and expiry second.
 */
#include "sdk/core/auth/signer/sso_bearer_token_reload.h"

#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Auth {

bool ReloadSSOBearerToken(SSOTokenCacheReader& cache, ZYLBearerToken& token) {
  constexpr char kSsoBearerTokenReloadTag[] = "SSOBearerTokenProvider";
  const CachedSSOToken cached = cache.LoadCachedToken();
  if (cached.accessToken.empty()) {
    ZYL_LOG(Trace, kSsoBearerTokenReloadTag, "Access token for SSO not available");
    return false;
  }
  if (cached.expiresAt < Utils::DateTime::Now()) {
    ZYL_LOGSTREAM(Error, kSsoBearerTokenReloadTag,
                  "Cached Token is already expired at "
                      << cached.expiresAt.ToGmtString(Utils::DateFormat::ISO_8601));
    return false;
  }
  // Token and expiry are replaced together and only after both checks, so a failed reload cannot
  // leave a mix of old and new.
  token = ZYLBearerToken(cached.accessToken, cached.expiresAt);
  return true;
}

}  // namespace Zyl::Auth

#pragma once
// The SSO portal ("GET /federation/credentials"): role credentials for the seeded account and
// role, to a bearer token the portal accepts (the seeded one or one the OIDC module issued),
// minted so the query API accepts them until they expire. Errors in the portal's JSON form.
// Further operations join here.

#include <chrono>
#include <string>
#include <string_view>

#include "minted_credentials.h"
#include "service_response.h"
#include "sso_sessions.h"

namespace quarlo_local {

inline constexpr std::string_view kSsoPortalCredentialsPath = "/federation/credentials";
inline constexpr std::string_view kSsoBearerTokenHeader = "x-qor-sso_bearer_token";

ServiceResponse HandleSsoRoleCredentials(const std::string& bearer_token,
                                         const std::string& account_id,
                                         const std::string& role_name, const SsoSessions& sessions,
                                         std::chrono::seconds lifetime, CredentialMint& mint);

}  // namespace quarlo_local

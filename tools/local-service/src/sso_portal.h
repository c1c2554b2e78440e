#pragma once
// The SSO portal, each call with the bearer token in "x-qor-sso_bearer_token": role credentials
// ("GET /federation/credentials") for the seeded account and role, minted so the query API accepts
// them until they expire; the accounts ("GET /assignment/accounts") and an account's roles
// ("GET /assignment/roles"), paged by "max_result" and "next_token"; and "POST /logout", after
// which the token is refused. A token the portal accepts is the seeded one or one the OIDC module
// issued. Errors in the portal's JSON form.

#include <chrono>
#include <string>
#include <string_view>

#include "minted_credentials.h"
#include "service_response.h"
#include "sso_sessions.h"

namespace quarlo_local {

inline constexpr std::string_view kSsoPortalCredentialsPath = "/federation/credentials";
inline constexpr std::string_view kSsoPortalAccountsPath = "/assignment/accounts";
inline constexpr std::string_view kSsoPortalRolesPath = "/assignment/roles";
inline constexpr std::string_view kSsoPortalLogoutPath = "/logout";
inline constexpr std::string_view kSsoBearerTokenHeader = "x-qor-sso_bearer_token";

// The portal operation of a request, or "" when it is none.
std::string SsoPortalOperation(const std::string& method, const std::string& path);

struct SsoPortalRequest {
  std::string bearer_token;
  std::string account_id;
  std::string role_name;
  std::string next_token;
  std::string max_result;
};

ServiceResponse HandleSsoPortal(const std::string& operation, const SsoPortalRequest& request,
                                SsoSessions& sessions, std::chrono::seconds lifetime, CredentialMint& mint);

}  // namespace quarlo_local

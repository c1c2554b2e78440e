#pragma once
// The SSO-OIDC token endpoint ("POST /token", a JSON body): the refresh grant for the seeded
// client and a refresh token it holds. Errors in the service's JSON form ("error" and
// "error_description", with the exception name as "__type"). Further operations join here.

#include <string_view>

#include "service_response.h"
#include "sso_sessions.h"

namespace quarlo_local {

inline constexpr std::string_view kSsoOidcTokenPath = "/token";

ServiceResponse HandleSsoOidcToken(std::string_view body, SsoSessions& sessions);

}  // namespace quarlo_local

#pragma once
// The SSO-OIDC token service (JSON bodies, all POST): "/client/register" registers a client,
// "/device_authorization" starts a device sign-in for a valid client, "/token" answers the
// refresh and device-code grants (the latter pending until Approve, slowed down when polled
// sooner than the interval) and, with the query "zyl_iam=t" and a signature under "sso-oauth",
// the IAM exchange of an assertion or a subject token. Errors in the service's JSON form
// ("error" and "error_description", with the exception name as "__type").

#include <string>
#include <string_view>

#include "service_response.h"
#include "sso_sessions.h"

namespace quarlo_local {

inline constexpr std::string_view kSsoOidcTokenPath = "/token";
inline constexpr std::string_view kSsoOidcRegisterPath = "/client/register";
inline constexpr std::string_view kSsoOidcDevicePath = "/device_authorization";
inline constexpr std::string_view kSsoOidcIamQuery = "zyl_iam=t";
inline constexpr std::string_view kSsoOidcSigningName = "sso-oauth";
inline constexpr std::string_view kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";

// The OIDC operation of a request ("CreateToken", "CreateTokenWithIAM", "RegisterClient",
// "StartDeviceAuthorization"), or "" when it is none.
std::string SsoOidcOperation(const std::string& method, const std::string& path, const std::string& query);

ServiceResponse HandleSsoOidc(const std::string& operation, std::string_view body, SsoSessions& sessions);

// Whether the log must not show the body: it is no JSON object, or it carries a secret.
bool SsoOidcBodyHoldsSecret(std::string_view body);

}  // namespace quarlo_local

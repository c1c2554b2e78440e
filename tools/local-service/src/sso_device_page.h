#pragma once
// The SSO-OIDC verification page a device sign-in sends the user's browser to:
// "GET /idp/sso-device?user_code=<code>" approves (or, when the options say so, denies) the
// waiting sign-in with that code, as the "sso/approve" control route does, and answers a page
// without a form, after which the user closes the window.

#include <string>
#include <string_view>

#include "service_response.h"
#include "sso_sessions.h"

namespace quarlo_local {

inline constexpr std::string_view kSsoDevicePagePath = "/idp/sso-device";

ServiceResponse HandleSsoDevicePage(const std::string& method, const std::string& user_code,
                                    SsoSessions& sessions);

}  // namespace quarlo_local

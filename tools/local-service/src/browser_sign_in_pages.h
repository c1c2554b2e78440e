#pragma once
// The identity provider's pages of a browser SAML sign-in: a sign-in address that redirects to a
// page whose form posts a SAML Response to the loopback port the path names, the way an identity
// provider's application is set up to post to a desktop listener.
//
//   GET /idp/browser-saml/<port>/login    -> 302 to .../form
//   GET /idp/browser-saml/<port>/form     -> form with SAMLResponse (and RelayState)
//   GET /idp/browser-saml/<port>/wrapped  -> the same, the Base64 text broken into lines
//   GET /idp/browser-saml/<port>/refused  -> a form without SAMLResponse (wrong password, MFA no)
//   GET /idp/browser-saml/<port>/closed   -> a page without a form
//
// The response grants kBrowserSignInRole with kBrowserSignInPrincipal.

#include <string>
#include <string_view>

#include "identity_provider.h"
#include "service_response.h"

namespace quarlo_local {

inline constexpr std::string_view kBrowserSignInPrefix = "/idp/browser-saml/";
inline constexpr std::string_view kBrowserSignInRole = "nuv:qor:role/analyst";
inline constexpr std::string_view kBrowserSignInPrincipal = "nuv:qor:saml-provider/local-idp";

bool IsBrowserSignInPage(std::string_view path);
ServiceResponse HandleBrowserSignInPage(IdentityProvider& idp, const std::string& method,
                                        const std::string& path);

}  // namespace quarlo_local

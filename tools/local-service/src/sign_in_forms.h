#pragma once
// What the form-login identity providers share: who may sign in, the role their SAML Response
// grants, HTML pages and hidden fields, and the login-session cookie a form post must carry back.

#include <map>
#include <string>
#include <string_view>

#include <httplib.h>

#include "identity_provider.h"
#include "service_response.h"

namespace quarlo_local {

struct FormSignInUsers {
  std::map<std::string, std::string> passwords = {{"ana@example.test", "pa ss&word"}};
  std::string role_value = "nuv:qor:role/analyst,nuv:qor:saml-provider/local-idp";
};

ServiceResponse SignInHtml(int status, std::string body);
std::string HiddenSignInField(std::string_view name, std::string_view value);
// A page whose form carries a fresh SAML Response of `idp` granting `users.role_value`.
ServiceResponse SamlAnswerPage(IdentityProvider& idp, const FormSignInUsers& users);
bool PasswordMatches(const FormSignInUsers& users, const std::string& user,
                     const std::string& password);
// The value of cookie `name` in the request's Cookie headers; empty when it is absent.
std::string RequestCookie(const httplib::Request& request, std::string_view name);
// A sign-in form body for the request log, its password and secret fields "<redacted>"; any
// other body unchanged.
std::string RedactSignInPasswords(std::string_view body);

}  // namespace quarlo_local

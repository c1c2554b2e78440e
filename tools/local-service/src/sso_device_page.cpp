/*
 * Serves the device verification page: a GET with the code of a waiting sign-in settles it through
 * SsoSessions, and the page returned only reports the outcome.
 */
#include "sso_device_page.h"

#include "sign_in_forms.h"

namespace quarlo_local {

namespace {

ServiceResponse SsoDeviceHtml(int status, const std::string& body) {
  return SignInHtml(status, "<!DOCTYPE html><html><head><title>Device sign-in</title></head><body>" +
                                body + "</body></html>");
}

}  // namespace

ServiceResponse HandleSsoDevicePage(const std::string& method, const std::string& user_code,
                                    SsoSessions& sessions) {
  if (method != "GET") return SsoDeviceHtml(405, "<p>Only GET.</p>");
  const bool deny = sessions.Options().deny_on_verification;
  // An empty code never reaches Verify. Verify itself settles the sign-in, so it must run before
  // the answer is chosen; `deny` only picks the wording.
  if (user_code.empty() || !sessions.Verify(user_code)) {
    return SsoDeviceHtml(404, "<p>No sign-in waits for this code.</p>");
  }
  return SsoDeviceHtml(200, deny ? "<p>The request was denied. You may close this window.</p>"
                                 : "<p>The request was approved. You may close this window.</p>");
}

}  // namespace quarlo_local

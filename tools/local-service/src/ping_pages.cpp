/*
 * Plays the login page of a single sign-on: a GET hands out a form with a numbered session cookie,
 * and a POST gets the SAML page once it has passed the checks in order: known cookie, exact
 * content type and form syntax, exact fields, password. The partner id is checked before either.
 * The issued sessions and the serial are shared between requests and touched only under the mutex.
 */
#include "ping_pages.h"

#include "form_body.h"

namespace quarlo_local {

namespace {

constexpr char kPingSessionCookie[] = "PF";
constexpr char kPingAdapterValue[] = "QuarloHtmlForm";

}  // namespace

bool PingPages::Serves(const httplib::Request& request) {
  return request.path == kPingStartSsoPath;
}

ServiceResponse PingPages::Handle(IdentityProvider& idp, const httplib::Request& request) {
  if (request.get_param_value("PartnerSpId") != options_.partner_spid) {
    return SignInHtml(400, "<html><body>Unknown partner.</body></html>");
  }
  if (request.method == "GET") {
    std::string session;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The serial is raised before use, so the first session is "pf1" and the next "pf2".
      // Numbering and insertion share one lock, so two GETs at once cannot get the same value.
      session = "pf" + std::to_string(++serial_);
      sessions_.insert(session);
    }
    ServiceResponse page = SignInHtml(
        200,
        "<html><body><form method=\"POST\" action=\"/idp/resume/startSSO.ping\">"
        "<input id=\"username\" type=\"text\" name=\"pf.username\" value=\"\"/>"
        "<input id=\"password\" type=\"password\" name=\"pf.pass\" value=\"\"/>"
        "<input type=\"hidden\" name=\"pf.adapterId\" value=\"" +
            std::string(kPingAdapterValue) +
            "\"/><input type=\"hidden\" name=\"pf.ok\" value=\"\"/>"
            "<input type=\"hidden\" name=\"pf.cancel\" value=\"\"/></form></body></html>");
    page.headers.emplace_back("Set-Cookie",
                              std::string(kPingSessionCookie) + "=" + session + "; path=/; secure");
    return page;
  }
  if (request.method != "POST") return SignInHtml(405, "<html><body>No.</body></html>");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sessions_.count(RequestCookie(request, kPingSessionCookie)) == 0) {
      return SignInHtml(400, "<html><body>No login session.</body></html>");
    }
  }
  if (request.get_header_value("Content-Type") !=
          "application/x-www-form-urlencoded; charset=utf-8" ||
      !IsWellFormedFormBody(request.body)) {
    return SignInHtml(400, "<html><body>Not a form post.</body></html>");
  }
  const auto form = ParseFormBody(request.body);
  const auto user = form.find("pf.username");
  const auto password = form.find("pf.pass");
  const auto adapter = form.find("pf.adapterId");
  // The size test refuses any further field, so pf.ok and pf.cancel of the page must not be among
  // the parsed ones. The find results are compared with end() before adapter is dereferenced.
  if (form.size() != 3 || user == form.end() || password == form.end() || adapter == form.end() ||
      adapter->second != kPingAdapterValue) {
    return SignInHtml(400, "<html><body>Unexpected form fields.</body></html>");
  }
  if (!PasswordMatches(options_.users, user->second, password->second)) {
    return SignInHtml(401, "<html><body>Wrong user name or password.</body></html>");
  }
  return SamlAnswerPage(idp, options_.users);
}

}  // namespace quarlo_local

#include "browser_sign_in_pages.h"

#include <cctype>

namespace quarlo_local {

namespace {

ServiceResponse BrowserSignInHtml(int status, std::string body) {
  ServiceResponse response;
  response.status = status;
  response.content_type = "text/html; charset=utf-8";
  response.body = std::move(body);
  return response;
}

// The onload script submits forms[0], so the form with the fields must stay ahead of the second
// one. The fields go in as finished markup, which is why HiddenBrowserField escapes values
// beforehand.
std::string BrowserSignInForm(const std::string& port, const std::string& fields) {
  return "<!DOCTYPE html><html><head><title>Sign in</title></head><body onload=\"document.forms[0]"
         ".submit()\"><form method=\"post\" action=\"http://127.0.0.1:" +
         port + "/quarlo\">" + fields + "<input type=\"submit\" value=\"Continue\"/></form>" +
         "<form action=\"/never\"><input name=\"second\" value=\"form\"/></form></body></html>";
}

std::string HiddenBrowserField(std::string_view name, std::string_view value) {
  std::string field = "<input type=\"hidden\" name=\"";
  field += name;
  field += "\" value=\"";
  AppendXmlEscaped(field, value);
  field += "\"/>";
  return field;
}

}  // namespace

bool IsBrowserSignInPage(std::string_view path) { return path.rfind(kBrowserSignInPrefix, 0) == 0; }

ServiceResponse HandleBrowserSignInPage(IdentityProvider& idp, const std::string& method,
                                        const std::string& path) {
  // The caller must have checked the prefix with IsBrowserSignInPage, as substr throws on a
  // shorter path. "/idp/browser-saml/5000/form" gives port "5000" and page "form"; without a slash
  // the page is empty and ends in the 404.
  const std::string rest = path.substr(kBrowserSignInPrefix.size());
  const size_t slash = rest.find('/');
  const std::string port = rest.substr(0, slash);
  const std::string page = slash == std::string::npos ? "" : rest.substr(slash + 1);
  // The port is put unescaped into the markup and the Location header, so nothing but one to five
  // digits gets past this check.
  bool numeric = !port.empty() && port.size() <= 5;
  for (const char c : port) numeric = numeric && std::isdigit(static_cast<unsigned char>(c));
  if (method != "GET" || !numeric) return BrowserSignInHtml(404, "<p>No such page.</p>");

  if (page == "login") {
    ServiceResponse response = BrowserSignInHtml(302, "");
    response.headers.emplace_back("Location", std::string(kBrowserSignInPrefix) + port + "/form");
    return response;
  }
  const std::string relay = HiddenBrowserField("RelayState", "");
  if (page == "form" || page == "wrapped") {
    std::string saml = idp.IssueSamlResponse(
        {std::string(kBrowserSignInRole) + "," + std::string(kBrowserSignInPrincipal)});
    if (page == "wrapped") {
      std::string lines;
      // A text of 100 characters becomes lines of 76 and 24, each ended by a newline, the last one
      // included.
      for (size_t i = 0; i < saml.size(); i += 76) lines += saml.substr(i, 76) + "\n";
      saml = lines;
    }
    return BrowserSignInHtml(
        200, BrowserSignInForm(port, HiddenBrowserField("SAMLResponse", saml) + relay));
  }
  if (page == "refused") {
    return BrowserSignInHtml(
        200, BrowserSignInForm(port, HiddenBrowserField("error", "access_denied") + relay));
  }
  if (page == "closed") return BrowserSignInHtml(200, "<p>You may close this window.</p>");
  return BrowserSignInHtml(404, "<p>No such page.</p>");
}

}  // namespace quarlo_local

/*
 * Builds the HTML pages of form sign-ins and reads back what the browser posts: passwords, the
 * login cookie and the body that goes to the log. SamlAnswerPage joins the pieces, putting a newly
 * issued SAML Response into a hidden field and the form into a 200 page made by SignInHtml.
 */
#include "sign_in_forms.h"

#include "form_body.h"

namespace quarlo_local {

ServiceResponse SignInHtml(int status, std::string body) {
  ServiceResponse response;
  response.status = status;
  response.content_type = "text/html; charset=utf-8";
  response.body = std::move(body);
  return response;
}

// Both name and value go through AppendXmlEscaped because they land inside quoted attributes,
// where a bare quote would end the attribute early.
std::string HiddenSignInField(std::string_view name, std::string_view value) {
  std::string field = "<input type=\"hidden\" name=\"";
  AppendXmlEscaped(field, name);
  field += "\" value=\"";
  AppendXmlEscaped(field, value);
  field += "\"/>";
  return field;
}

ServiceResponse SamlAnswerPage(IdentityProvider& idp, const FormSignInUsers& users) {
  const std::string saml = idp.IssueSamlResponse({users.role_value});
  return SignInHtml(200,
                    "<html><body><form method=\"post\" action=\"https://signin.zylapis.com/"
                    "saml\">" +
                        HiddenSignInField("SAMLResponse", saml) +
                        "<input type=\"submit\"/></form></body></html>");
}

bool PasswordMatches(const FormSignInUsers& users, const std::string& user,
                     const std::string& password) {
  const auto found = users.passwords.find(user);
  return found != users.passwords.end() && found->second == password;
}

std::string RequestCookie(const httplib::Request& request, std::string_view name) {
  const size_t count = request.get_header_value_count("Cookie");
  for (size_t i = 0; i < count; ++i) {
    const std::string header = request.get_header_value("Cookie", i);
    size_t at = 0;
    while (at < header.size()) {
      size_t end = header.find(';', at);
      if (end == std::string::npos) end = header.size();
      std::string_view pair(header.data() + at, end - at);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      // Splits at the first '=' only, so a value that itself holds '=' comes back whole: "s=ab=="
      // yields "ab==".
      const size_t equals = pair.find('=');
      if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
        return std::string(pair.substr(equals + 1));
      }
      at = end + 1;
    }
  }
  return "";
}

std::string RedactSignInPasswords(std::string_view body) {
  if (!IsWellFormedFormBody(body)) return std::string(body);
  return RedactFormValues(body, [](std::string_view name) {
    // Matches parts of names, so "password" and "userPassword" are both caught, while
    // "client_secret" must match exactly.
    return name.find("pass") != std::string_view::npos ||
           name.find("Pass") != std::string_view::npos || name == "client_secret";
  });
}

}  // namespace quarlo_local

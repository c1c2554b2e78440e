/*
 * Answers the sign-on requests of a local federation server, by form or by Negotiate ticket. A
 * login page registers a fresh context and sends it out twice, in the form's address and in a
 * cookie; the post must return both before its password is looked at. Success ends in the SAML
 * page, either at once or behind a redirect whose ticket the signed-in address consumes. The
 * Negotiate path records nothing here between requests. Contexts and tickets share one counter and
 * one mutex.
 */
#include "adfs_pages.h"

#include "form_body.h"
#include "negotiate_acceptor.h"

namespace quarlo_local {

namespace {

constexpr char kAdfsSignOnPath[] = "/adfs/ls/IdpInitiatedSignOn.aspx";
constexpr char kAdfsContextCookie[] = "MSISContext";

// The scheme becomes the whole header value, so a caller can include parameters, as the Basic
// challenge does with its realm.
ServiceResponse AdfsChallenge(const char* scheme) {
  ServiceResponse response = SignInHtml(401, "<html><body>Sign-in required</body></html>");
  response.headers.emplace_back("WWW-Authenticate", scheme);
  return response;
}

ServiceResponse AdfsRedirect(const std::string& location) {
  ServiceResponse response = SignInHtml(302, "");
  response.headers.emplace_back("Location", location);
  return response;
}

}  // namespace

// rfind from position 0 can match only at the start: "/adfs/ls/" is served, "/adfs" without the
// second slash is not.
bool AdfsPages::Serves(const httplib::Request& request) {
  return request.path.rfind("/adfs/", 0) == 0;
}

ServiceResponse AdfsPages::Handle(IdentityProvider& idp, const httplib::Request& request) {
  if (request.path == kAdfsSignOnPath && request.method == "GET") {
    // A missing parameter reads as an empty string, so it is refused like a wrong name unless the
    // configured party is itself empty.
    if (request.get_param_value("loginToRp") != options_.relying_party) {
      return SignInHtml(400, "<html><body>Unknown relying party.</body></html>");
    }
    if (request.get_header_value("User-Agent").find("Trident/") != std::string::npos) {
      return Integrated(idp, request);
    }
    return LoginPage();
  }
  if (request.path == "/adfs/ls/" && request.method == "POST") return FormPost(idp, request);
  if (request.path == "/adfs/ls/signed-in" && request.method == "GET") {
    std::lock_guard<std::mutex> lock(mutex_);
    // erase reports how many entries it removed, so the lookup and the spending of a ticket are
    // one step under the lock. A second request with the same ticket gets the 400.
    if (tickets_.erase(request.get_param_value("ticket")) == 0) {
      return SignInHtml(400, "<html><body>Unknown ticket.</body></html>");
    }
    return SamlAnswerPage(idp, options_.users);
  }
  if (request.path == "/adfs/elsewhere") {
    // An Authorization header arriving here means the client carried its credentials along when it
    // was sent away, which this address answers with an error instead of a challenge.
    if (request.has_header("Authorization")) {
      return SignInHtml(400, "<html><body>Credentials of another host.</body></html>");
    }
    return AdfsChallenge("Negotiate");
  }
  return SignInHtml(404, "<html><body>No such page.</body></html>");
}

ServiceResponse AdfsPages::LoginPage() {
  std::string context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tickets draw on the same counter, so numbers are not consecutive per kind: a first page gets
    // "ctx1", and a ticket issued next is "t2".
    context = "ctx" + std::to_string(++serial_);
    contexts_.insert(context);
  }
  // The "&amp;" must stay as it is: FormPost reads the parameter under the name
  // "amp;client-request-id", so a post to the decoded address is refused.
  const std::string action =
      std::string(options_.absolute_action ? "https://localhost/adfs/ls/" : "/adfs/ls/") +
      "?SAMLRequest=local&amp;client-request-id=" + context;
  ServiceResponse page = SignInHtml(
      200, "<html><body><form method=\"post\" id=\"loginForm\" action=\"" + action +
               "\"><input id=\"userNameInput\" name=\"UserName\" type=\"email\" value=\"\"/>"
               "<input id=\"passwordInput\" name=\"Password\" type=\"password\"/>"
               "<input type=\"hidden\" name=\"AuthMethod\" value=\"FormsAuthentication\"/>"
               "</form></body></html>");
  page.headers.emplace_back("Set-Cookie", std::string(kAdfsContextCookie) + "=" + context +
                                              "; path=/adfs; secure; HttpOnly");
  return page;
}

ServiceResponse AdfsPages::FormPost(IdentityProvider& idp, const httplib::Request& request) {
  // The address is the page's, entity and all: the query's second name keeps its "amp;".
  const std::string context = request.get_param_value("amp;client-request-id");
  // The header must match to the letter, charset included. The cookie has to equal the context in
  // the address, so a post that brings back only one of them fails.
  if (request.get_param_value("SAMLRequest") != "local" || context.empty() ||
      RequestCookie(request, kAdfsContextCookie) != context ||
      request.get_header_value("Content-Type") !=
          "application/x-www-form-urlencoded; charset=utf-8" ||
      !IsWellFormedFormBody(request.body)) {
    return SignInHtml(400, "<html><body>Not a post of this login page.</body></html>");
  }
  {
    // The lock ends with this block because LoginPage and the ticket code below take the same
    // non-recursive mutex. The context stays in the set, so one login page can be posted more than
    // once.
    std::lock_guard<std::mutex> lock(mutex_);
    if (contexts_.count(context) == 0) {
      return SignInHtml(400, "<html><body>Unknown login context.</body></html>");
    }
  }
  const auto form = ParseFormBody(request.body);
  const auto user = form.find("username");
  const auto password = form.find("password");
  // The parsed form must hold exactly these two entries; a third one is refused even when the user
  // and password are right.
  if (form.size() != 2 || user == form.end() || password == form.end()) {
    return SignInHtml(400, "<html><body>Unexpected form fields.</body></html>");
  }
  if (!PasswordMatches(options_.users, user->second, password->second)) {
    // This repeat page has status 200 and a new context, so a client can tell the failure only
    // from the content.
    if (options_.login_page_again) return LoginPage();
    return SignInHtml(401, "<html><body>Wrong user name or password.</body></html>");
  }
  if (options_.redirect_after_post) {
    std::string ticket;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ticket = "t" + std::to_string(++serial_);
      tickets_.insert(ticket);
    }
    return AdfsRedirect("/adfs/ls/signed-in?ticket=" + ticket);
  }
  return SamlAnswerPage(idp, options_.users);
}

ServiceResponse AdfsPages::Integrated(IdentityProvider& idp, const httplib::Request& request) {
  if (options_.offer_basic_only) return AdfsChallenge("Basic realm=\"adfs\"");
  const std::string authorization = request.get_header_value("Authorization");
  constexpr std::string_view kScheme = "Negotiate ";
  // The prefix includes the space and is compared case-sensitively. What follows its 10 characters
  // is the token.
  if (authorization.rfind(kScheme, 0) != 0) return AdfsChallenge("Negotiate");
  const auto accepted = AcceptNegotiateToken(authorization.substr(kScheme.size()), options_.keytab);
  if (!accepted) return AdfsChallenge("Negotiate");
  // A ticket handed over to this server would let it act as the user anywhere.
  if (accepted->delegated) {
    return SignInHtml(400, "<html><body>Delegated credentials are refused.</body></html>");
  }
  // Only the presence of the principal as a key counts; the user it maps to is not read here.
  if (options_.principals.count(accepted->principal) == 0) return AdfsChallenge("Negotiate");
  if (!options_.redirect_integrated_to.empty()) {
    return AdfsRedirect(options_.redirect_integrated_to);
  }
  ServiceResponse page = SamlAnswerPage(idp, options_.users);
  // The acceptor's reply token travels with the SAML page only; the redirect above goes out
  // without it.
  if (!accepted->response_token.empty()) {
    page.headers.emplace_back("WWW-Authenticate", "Negotiate " + accepted->response_token);
  }
  return page;
}

}  // namespace quarlo_local

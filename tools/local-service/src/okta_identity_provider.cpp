/*
 * Plays the part of an Okta organisation from a script: a password login, optional factor steps
 * and an application page that carries a SAML response. Handle takes each request under the mutex
 * and passes it on. Primary answers with a session token or a state token; the state token admits
 * the client to Enrol and Factor, which can end in a session token, and Page trades that for the
 * SAML form. The private steps share the script, the tokens and the poll counter without locking,
 * so they must be called with the mutex held.
 */
#include "okta_identity_provider.h"

#include <algorithm>
#include <utility>

#include "crypto.h"
#include "json_reader.h"
#include "json_text.h"

namespace quarlo_local {

namespace {

ServiceResponse OktaJson(int status, std::string body) {
  ServiceResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.body = std::move(body);
  return response;
}

// The body holds just errorCode and errorSummary; the HTTP status is what varies with the kind of
// refusal.
ServiceResponse OktaError(int status, const std::string& code, const std::string& summary) {
  std::string body;
  JsonWriter(body).BeginObject().Key("errorCode").String(code).Key("errorSummary").String(summary)
      .EndObject();
  return OktaJson(status, std::move(body));
}

// The hidden field of the application page, written the way the organisation writes it: "+" and
// "=" as character references.
std::string OktaPageValue(const std::string& base64) {
  // The other Base64 characters, "/" included, can stand as they are inside a quoted attribute.
  std::string value;
  for (const char c : base64) {
    if (c == '+') {
      value += "&#x2b;";
    } else if (c == '=') {
      value += "&#x3d;";
    } else {
      value += c;
    }
  }
  return value;
}

// Gives the first match as it stands, without percent-decoding, and an empty text when the name is
// absent. For "b" in "a=1&b=2" the first pair ends at 3, the search goes on from 4, and the pair
// "b=2" gives "2". Since the prefix includes "=", a longer name that merely begins the same way
// does not match.
std::string OktaQueryValue(const std::string& query, const std::string& name) {
  const std::string prefix = name + "=";
  size_t start = 0;
  while (start <= query.size()) {
    // find gives npos for the last pair, which min turns into the query's size; start then passes
    // the size and ends the loop.
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, end - start);
    if (pair.compare(0, prefix.size(), prefix) == 0) return pair.substr(prefix.size());
    start = end + 1;
  }
  return "";
}

}  // namespace

// The API prefix must be the whole path or be followed by "/", so a longer word that starts with
// it is not taken; the application prefix matches by its start alone.
bool IsOktaPath(const std::string& path) {
  return path == kOktaApiPrefix || path.compare(0, kOktaApiPrefix.size() + 1,
                                                std::string(kOktaApiPrefix) + "/") == 0 ||
         path.compare(0, kOktaAppPrefix.size(), kOktaAppPrefix) == 0;
}

// Restarts the push results at the first one. Tokens already issued and the recorded exchanges and
// pages stay as they are.
void OktaIdentityProvider::SetScript(OktaScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
  polls_ = 0;
}

std::vector<OktaExchange> OktaIdentityProvider::Exchanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exchanges_;
}

std::vector<std::string> OktaIdentityProvider::PagesServed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pages_;
}

// The serial number keeps tokens distinct even if the random part were to repeat. Several tokens
// can be open at once, each until a page uses it up.
std::string OktaIdentityProvider::IssueSessionToken() {
  std::string token = "okta-session-" + std::to_string(++serial_) + "-" + RandomHex(8);
  session_tokens_.insert(token);
  return token;
}

ServiceResponse OktaIdentityProvider::Handle(const OktaExchange& request, const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before any check, so Exchanges also shows the requests that are refused below.
  exchanges_.push_back(request);
  if (request.path.compare(0, kOktaAppPrefix.size(), kOktaAppPrefix) == 0) {
    if (request.method != "GET") return OktaError(405, "E0000022", "GET only");
    return Page(request.path, request.query);
  }
  if (request.method != "POST" || request.accept != "application/json" ||
      request.content_type != "application/json; charset=utf-8" ||
      request.cache_control != "no-cache") {
    return OktaError(415, "E0000005", "POST with the JSON headers only");
  }
  const auto document = JsonDocument::Parse(request.body);
  if (!document || !document->Root().IsObject()) {
    return OktaError(400, "E0000003", "The request body was not well-formed.");
  }
  const JsonView body = document->Root();
  // The first step comes before the state token check because it is the one that hands the token
  // out.
  if (request.path == kOktaApiPrefix) return Primary(body, "https://" + host);
  // A missing stateToken reads as an empty text, which would equal state_token_ before any login
  // has set it; the second test refuses that case.
  if (body.GetString("stateToken").value_or("") != state_token_ || state_token_.empty()) {
    return OktaError(403, "E0000011", "Invalid token provided");
  }
  const std::string factors = std::string(kOktaApiPrefix) + "/factors";
  if (request.path == factors) return Enrol(body, "https://" + host);
  // "/api/v1/authn/factors/<id>/<step...>"
  if (request.path.compare(0, factors.size() + 1, factors + "/") == 0) {
    const std::string rest = request.path.substr(factors.size() + 1);
    const size_t slash = rest.find('/');
    // Split at the first slash only, so the step may hold more of them:
    // "enrolled/lifecycle/activate" gives the id "enrolled" and the step "lifecycle/activate".
    if (slash != std::string::npos) return Factor(rest.substr(0, slash), rest.substr(slash + 1), body);
  }
  return OktaError(404, "E0000007", "Not found: " + request.path);
}

ServiceResponse OktaIdentityProvider::Primary(const JsonView& body, const std::string& base) {
  // Exactly the two members, as texts.
  if (body.Keys() != std::vector<std::string>{"username", "password"} ||
      body.GetString("username").value_or("") != script_.username ||
      body.GetString("password").value_or("") != script_.password) {
    return OktaError(401, "E0000004", "Authentication failed");
  }
  std::string answer;
  JsonWriter writer(answer);
  writer.BeginObject().Key("status").String(script_.primary_status);
  if (script_.primary_status == "SUCCESS") {
    writer.Key("sessionToken").String(IssueSessionToken());
  } else {
    // There is one state token at a time: a new login that does not succeed at once replaces it,
    // and a client still holding the earlier one gets a 403.
    state_token_ = "okta-state-" + RandomHex(8);
    writer.Key("stateToken").String(state_token_);
    if (script_.primary_status == "MFA_REQUIRED") {
      writer.Key("_embedded").BeginObject().Key("factors").BeginArray();
      // Each factor carries an absolute link to its own verify step, whose path brings the client
      // back to Factor with the same id.
      for (const OktaFactor& factor : script_.factors) {
        writer.BeginObject().Key("id").String(factor.id).Key("factorType").String(
            factor.factor_type);
        writer.Key("provider").String(factor.provider).Key("_links").BeginObject().Key("verify");
        writer.BeginObject().Key("href").String(base + std::string(kOktaApiPrefix) + "/factors/" +
                                                factor.id + "/verify");
        // Closes verify, _links and the factor, in that order.
        writer.EndObject().EndObject().EndObject();
      }
      writer.EndArray().EndObject();
    }
  }
  writer.EndObject();
  // Every accepted login starts the push results over.
  polls_ = 0;
  return OktaJson(200, std::move(answer));
}

ServiceResponse OktaIdentityProvider::Enrol(const JsonView& body, const std::string& base) {
  const std::string type = body.GetString("factorType").value_or("");
  if (type.empty() || !body.GetString("provider")) {
    return OktaError(400, "E0000001", "factorType and provider are required");
  }
  if (type == "sms" &&
      body.GetObject("profile").GetString("phoneNumber").value_or("").empty()) {
    return OktaError(400, "E0000001", "profile.phoneNumber is required");
  }
  // Remembered for the activation request, which names the factor only as "enrolled"; Factor takes
  // the type from here.
  enrolled_type_ = type;
  std::string answer;
  JsonWriter writer(answer);
  writer.BeginObject().Key("status").String(script_.enrol_status);
  if (script_.enrol_status == "SUCCESS") {
    writer.Key("sessionToken").String(IssueSessionToken());
  } else if (script_.enrol_status == "MFA_ENROLL_ACTIVATE") {
    const std::string factor = base + std::string(kOktaApiPrefix) + "/factors/enrolled";
    writer.Key("stateToken").String(state_token_);
    writer.Key("_embedded").BeginObject().Key("factor").BeginObject().Key("factorType").String(type);
    // Closes factor first, so activation stands beside it within _embedded. The link to the next
    // step is written after _embedded is closed, at the top level.
    writer.EndObject().Key("activation").BeginObject().Key("_links").BeginObject().Key("qrcode");
    writer.BeginObject().Key("href").String(factor + "/qr").EndObject().EndObject().EndObject();
    writer.EndObject().Key("_links").BeginObject().Key("next").BeginObject().Key("href");
    writer.String(factor + "/lifecycle/activate").EndObject().EndObject();
  }
  writer.EndObject();
  return OktaJson(200, std::move(answer));
}

ServiceResponse OktaIdentityProvider::Factor(const std::string& id, const std::string& step,
                                             const JsonView& body) {
  // Stays empty when the id and step fit neither an enrolled nor a scripted factor, and also when
  // activation is asked for before any enrolment; all of these end in the 404 below.
  std::string type;
  if (id == "enrolled" && step == "lifecycle/activate") {
    type = enrolled_type_;
  } else if (step == "verify") {
    for (const OktaFactor& factor : script_.factors) {
      if (factor.id == id) type = factor.factor_type;
    }
  }
  if (type.empty()) return OktaError(404, "E0000007", "No factor " + id);
  if (type == "push") return Push();
  // An sms factor takes two requests: the first, without a passCode, is answered with the
  // challenge status, and the second brings the code to Passcode. Types other than sms and push go
  // to Passcode directly.
  if (type == "sms" && !body.Has("passCode")) {
    std::string answer;
    JsonWriter(answer).BeginObject().Key("status").String(script_.challenge_status)
        .Key("stateToken").String(state_token_).EndObject();
    return OktaJson(200, std::move(answer));
  }
  return Passcode(body);
}

ServiceResponse OktaIdentityProvider::Push() {
  std::string result = "WAITING";
  if (!script_.push_results.empty()) {
    // Once the list is used up its last result repeats: with WAITING and SUCCESS, polls 0 and 1
    // give these in turn, and poll 2 reads index min(2, 1) = 1, SUCCESS again. The test for an
    // empty list keeps size() - 1 from wrapping; without results the answer remains WAITING.
    result = script_.push_results[std::min(polls_, script_.push_results.size() - 1)];
  }
  ++polls_;
  std::string answer;
  JsonWriter writer(answer);
  writer.BeginObject();
  if (result == "SUCCESS") {
    writer.Key("status").String("SUCCESS").Key("sessionToken").String(IssueSessionToken());
  } else if (result == "MFA_ENROLL") {
    writer.Key("status").String("MFA_ENROLL");
  } else {
    writer.Key("status").String("MFA_CHALLENGE").Key("factorResult").String(result);
    writer.Key("stateToken").String(state_token_);
  }
  writer.EndObject();
  return OktaJson(200, std::move(answer));
}

ServiceResponse OktaIdentityProvider::Passcode(const JsonView& body) {
  std::string answer;
  JsonWriter writer(answer);
  writer.BeginObject();
  // A missing passCode reads as an empty text, so without the second test a script that sets no
  // passcode would let it through.
  if (body.GetString("passCode").value_or("") == script_.passcode && !script_.passcode.empty()) {
    writer.Key("status").String("SUCCESS").Key("sessionToken").String(IssueSessionToken());
  } else {
    // Okta answers a wrong passcode with an error status the driver does not take as success.
    writer.Key("status").String("MFA_CHALLENGE").Key("factorResult").String("REJECTED");
  }
  writer.EndObject();
  return OktaJson(200, std::move(answer));
}

ServiceResponse OktaIdentityProvider::Page(const std::string& path, const std::string& query) {
  // Checked before the token is used up, so a request for the wrong application leaves the token
  // good for the right one.
  if (path != std::string(kOktaAppPrefix) + script_.app_name + "/" + script_.app_id) {
    return OktaError(404, "E0000007", "No application at " + path);
  }
  const std::string token = OktaQueryValue(query, "onetimetoken");
  // A session token opens one page.
  if (session_tokens_.erase(token) == 0) return OktaError(403, "E0000011", "Invalid token");
  const std::string saml = saml_.IssueSamlResponse(script_.roles);
  // Kept as issued, before OktaPageValue rewrites it for the page, so a test can compare it with
  // what the client took out of the form.
  pages_.push_back(saml);
  ServiceResponse response;
  response.content_type = "text/html; charset=utf-8";
  response.body =
      "<html><body><form id=\"appForm\" method=\"POST\" action=\"https://signin.invalid/saml\">"
      "<input name=\"SAMLResponse\" type=\"hidden\" value=\"" + OktaPageValue(saml) +
      "\"/><input name=\"RelayState\" type=\"hidden\" value=\"\"/></form></body></html>";
  return response;
}

}  // namespace quarlo_local

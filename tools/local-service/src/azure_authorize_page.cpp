/*
 * Checks an authorisation request in its raw, still escaped form and answers with a page whose
 * form posts the outcome to a localhost address. Each code is stored with the redirect URI and
 * challenge it was issued for, and the token endpoint later hands all three to Redeem, which
 * spends the code on a full match. The code store has its own mutex, so issuing and redeeming may
 * happen on different threads.
 */
#include "azure_authorize_page.h"

#include <algorithm>
#include <regex>
#include <utility>
#include <vector>

#include "crypto.h"
#include "sign_in_forms.h"

namespace quarlo_local {

namespace {

ServiceResponse AzureAuthorizeHtml(int status, const std::string& body) {
  return SignInHtml(status, "<!DOCTYPE html><html><head><title>Sign in</title></head><body>" + body +
                                "</body></html>");
}

// The raw query pairs in their order, nothing decoded.
std::vector<std::pair<std::string, std::string>> AzureRawQuery(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // A target without "?" gives no pairs at all, while one that ends in "?" gives a single empty
  // pair.
  const size_t question = target.find('?');
  if (question == std::string::npos) return pairs;
  const std::string query = target.substr(question + 1);
  size_t start = 0;
  // The "<=" keeps an empty last piece visible: "a=1&" yields ("a", "1") and then ("", ""), so a
  // trailing "&" changes the count the caller checks.
  while (start <= query.size()) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, end - start);
    const size_t equals = pair.find('=');
    // The split is at the first "=": "a=b=c" gives "a" and "b=c". A pair without "=" becomes a
    // name with an empty value.
    pairs.emplace_back(pair.substr(0, equals),
                       equals == std::string::npos ? std::string() : pair.substr(equals + 1));
    start = end + 1;
  }
  return pairs;
}

}  // namespace

std::string AzureAuthorizationCodes::Issue(const std::string& redirect_uri,
                                           const std::string& code_challenge) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string code = "azure-code-" + RandomHex(16);
  // The entry is stored before the code is returned, so it can be redeemed as soon as the page is
  // out.
  issued_[code] = IssuedCode{redirect_uri, code_challenge};
  return code;
}

bool AzureAuthorizationCodes::Redeem(const std::string& code, const std::string& redirect_uri,
                                     const std::string& verifier_challenge) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = issued_.find(code);
  // A mismatch leaves the entry in place, so the code can still be redeemed with the right values.
  // A code issued without a challenge holds an empty one and matches only an empty argument.
  if (found == issued_.end() || found->second.redirect_uri != redirect_uri ||
      found->second.code_challenge != verifier_challenge) {
    return false;
  }
  // Erasing under the same lock as the lookup lets only one of two simultaneous calls succeed.
  issued_.erase(found);
  return true;
}

bool IsAzureAuthorizeRequest(const httplib::Request& request, const AzureTokenOptions& options) {
  return request.path == "/" + options.tenant + "/oauth2/authorize";
}

ServiceResponse HandleAzureAuthorizeRequest(const httplib::Request& request,
                                            const AzureTokenOptions& options,
                                            AzureAuthorizationCodes& codes) {
  if (request.method != "GET") return AzureAuthorizeHtml(405, "<p>Only GET.</p>");
  const auto query = AzureRawQuery(request.target);
  // The proof-key challenge is optional, as at the authority; when sent, its code is redeemed only
  // with the matching verifier.
  const std::vector<std::string> order = {
      "client_id", "response_type", "redirect_uri",   "response_mode",
      "scope",     "state",         "code_challenge", "code_challenge_method"};
  // Either all 8 names or the first 6 are accepted. With 7, one half of the challenge pair would
  // be missing, so that count is refused. Passing this check also guarantees the fixed indexes
  // used below.
  bool inOrder = query.size() == order.size() || query.size() == order.size() - 2;
  for (size_t i = 0; inOrder && i < query.size(); ++i) inOrder = query[i].first == order[i];
  if (!inOrder) return AzureAuthorizeHtml(400, "<p>Unexpected query parameters.</p>");
  // Matched against the undecoded value, so the escapes must be written exactly so, in upper case.
  // "http%3A%2F%2Flocalhost%3A7890%2Fquarlo" captures "7890".
  static const std::regex kRedirect("http%3A%2F%2Flocalhost%3A([0-9]{1,5})%2Fquarlo");
  static const std::regex kState("[0-9a-z]{9,35}");
  // A SHA-256 digest has 32 bytes, which make 44 base64 characters with one "=" of padding, hence
  // 43 without it.
  static const std::regex kChallenge("[A-Za-z0-9_-]{43}");
  std::smatch port;
  const bool challenged = query.size() == order.size();
  if (query[0].second != options.client_id || query[1].second != "code" ||
      !std::regex_match(query[2].second, port, kRedirect) || query[3].second != "form_post" ||
      query[4].second != "openid" || !std::regex_match(query[5].second, kState) ||
      (challenged &&
       (!std::regex_match(query[6].second, kChallenge) || query[7].second != "S256"))) {
    return AzureAuthorizeHtml(400, "<p>The request is not valid for this application.</p>");
  }
  // The address is rebuilt unescaped, and this is the text Redeem compares with. The match holds
  // iterators into query[2].second, so query must stay unchanged until here.
  const std::string redirect = "http://localhost:" + port[1].str() + "/quarlo";
  // The pattern admits only digits and lower-case letters, so the raw state needs no decoding.
  const std::string& state = query[5].second;
  const std::string challenge = challenged ? query[6].second : std::string();
  std::string fields;
  switch (options.authorization) {
    case AzureTokenOptions::Authorization::kNoPost:
      // Returns before a code is issued, so nothing is left waiting in the store.
      return AzureAuthorizeHtml(200, "<p>You may close this window.</p>");
    case AzureTokenOptions::Authorization::kRefused:
      fields = HiddenSignInField("error", "access_denied") +
               HiddenSignInField("error_description", "The user refused the sign-in.") +
               HiddenSignInField("state", state);
      break;
    case AzureTokenOptions::Authorization::kWrongState:
      // The code is a real, redeemable one; only the state differs from the one sent, by an added
      // "x".
      fields = HiddenSignInField("code", codes.Issue(redirect, challenge)) +
               HiddenSignInField("state", state + "x");
      break;
    case AzureTokenOptions::Authorization::kCode:
      fields = HiddenSignInField("code", codes.Issue(redirect, challenge)) +
               HiddenSignInField("state", state);
      break;
  }
  return AzureAuthorizeHtml(200, "<form method=\"post\" action=\"" + redirect + "\">" + fields +
                                     "<input type=\"submit\" value=\"Continue\"/></form>");
}

}  // namespace quarlo_local

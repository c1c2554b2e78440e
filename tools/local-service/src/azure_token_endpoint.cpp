/*
 * Plays the authority's token endpoint and passes authorisation page requests on to their own
 * handler. A token request is checked in stages: address, headers, form, field names, client, then
 * credentials, and the first failure decides the error. The order matters, since the field name
 * check is what lets later steps read fields without testing for them. A valid authorisation code
 * is spent during these checks; the configured answer is chosen only after them.
 */
#include "azure_token_endpoint.h"

#include <openssl/evp.h>

#include <regex>
#include <set>

#include "azure_authorize_page.h"
#include "crypto.h"
#include "form_body.h"
#include "json_text.h"

namespace quarlo_local {

namespace {

ServiceResponse AzureJson(int status, std::string body) {
  ServiceResponse response;
  response.status = status;
  response.content_type = "application/json; charset=utf-8";
  response.body = std::move(body);
  return response;
}

ServiceResponse AzureError(int status, std::string_view error, std::string_view description) {
  std::string body = "{\"error\":";
  body += "\"";
  AppendJsonEscaped(body, error);
  body += "\"";
  body += ",\"error_description\":";
  body += "\"";
  AppendJsonEscaped(body, description);
  body += "\"";
  body += "}";
  return AzureJson(status, std::move(body));
}

// Base64url without padding.
std::string AzureUrlSafeBase64(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters per started group of 3 bytes and then a NUL, which the
  // extra byte holds. For 32 bytes that is 4 * 11 + 1 = 45.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL, so this cuts it off; a failed call gives an empty
  // string. For 32 bytes, 44 characters remain, and 43 once the padding is gone.
  encoded.resize(written < 0 ? 0 : static_cast<size_t>(written));
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  for (char& c : encoded) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return encoded;
}

std::string AzureHostName(const httplib::Request& request) {
  const std::string host = request.get_header_value("Host");
  // Cuts off a port. Without a colon, find returns npos and substr keeps the whole name.
  return host.substr(0, host.find(':'));
}

}  // namespace

bool IsAzureTokenRequest(const httplib::Request& request) {
  // Only the host name decides, so requests for unknown paths on it also reach the handler, which
  // answers them with its 404.
  return AzureHostName(request) == kAzureAuthorityHost;
}

std::string AzureAccessToken(const FormSignInUsers& users) {
  std::string xml =
      "<saml:Assertion xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\" ID=\"_azure-local\" "
      "Version=\"2.0\"><saml:Issuer>https://sts.local/quarlo</saml:Issuer><saml:Subject>"
      "<saml:NameID>azure-user</saml:NameID></saml:Subject><saml:AttributeStatement>"
      "<saml:Attribute Name=\"https://signin.zylapis.com/SAML/Attributes/Role\">"
      "<saml:AttributeValue>";
  // The role is the one variable part of the assertion and is escaped because it lands in XML
  // text.
  AppendXmlEscaped(xml, users.role_value);
  xml += "</saml:AttributeValue></saml:Attribute></saml:AttributeStatement></saml:Assertion>";
  return AzureUrlSafeBase64(xml);
}

ServiceResponse HandleAzureTokenRequest(const httplib::Request& request,
                                        const AzureTokenOptions& options,
                                        AzureAuthorizationCodes& codes) {
  // Must come before the next test, which would answer the authorisation page's GET with a 404.
  if (IsAzureAuthorizeRequest(request, options)) {
    return HandleAzureAuthorizeRequest(request, options, codes);
  }
  if (request.method != "POST" || request.path != "/" + options.tenant + "/oauth2/token") {
    return AzureError(404, "invalid_request", "No such tenant or endpoint.");
  }
  if (request.get_header_value("Content-Type") !=
          "application/x-www-form-urlencoded; charset=utf-8" ||
      request.get_header_value("Accept") != "application/json") {
    return AzureError(400, "invalid_request", "Unexpected Content-Type or Accept header.");
  }
  if (!IsWellFormedFormBody(request.body)) {
    return AzureError(400, "invalid_request", "The body is not a form.");
  }
  const auto form = ParseFormBody(request.body);
  std::set<std::string> names;
  for (const auto& [name, value] : form) names.insert(name);
  // The count is tested first because at() throws on a missing key, and the field names have not
  // been checked yet.
  const bool codeGrant = form.count("grant_type") == 1 &&
                         form.at("grant_type") == "authorization_code";
  // The verifier is optional, and only for the code grant. In a password grant it is not added to
  // the expected names, so its presence is an error.
  const bool verified = codeGrant && form.count("code_verifier") == 1;
  std::set<std::string> expected =
      codeGrant
          ? std::set<std::string>{"grant_type", "requested_token_type", "scope",   "client_id",
                                  "code",       "redirect_uri",         "resource"}
          : std::set<std::string>{"grant_type", "requested_token_type", "username",
                                  "password",   "client_secret",        "client_id",
                                  "resource"};
  if (verified) expected.insert("code_verifier");
  // Comparing whole sets refuses missing and additional fields alike. From here on, at() is sure
  // to find the fields of the chosen grant.
  if (names != expected) return AzureError(400, "invalid_request", "Unexpected form fields.");
  if ((!codeGrant && form.at("grant_type") != "password") ||
      form.at("requested_token_type") != "urn:ietf:params:oauth:token-type:saml2") {
    return AzureError(400, "unsupported_grant_type", "Only the SAML password grant is served.");
  }
  // The resource must be the client's own id. The secret is read only after codeGrant is ruled
  // out, since a code grant's form has no such field and at() would throw.
  if (form.at("client_id") != options.client_id || form.at("resource") != options.client_id ||
      (!codeGrant && form.at("client_secret") != options.client_secret)) {
    return AzureError(400, "invalid_client", "Unknown client or wrong secret.");
  }
  if (codeGrant) {
    // A public client: no secret, and the code only with the redirect URI it was issued for and
    // the verifier of its challenge.
    static const std::regex kVerifier("[A-Za-z0-9._~-]{43,128}");
    // A malformed verifier is turned away before Redeem is called, so the code is not spent.
    if (verified && !std::regex_match(form.at("code_verifier"), kVerifier)) {
      return AzureError(400, "invalid_grant", "The code verifier is malformed.");
    }
    // Repeats the derivation of the challenge so that Redeem can compare it with the stored one.
    // Without a verifier it is empty, which fits only a code issued without a challenge.
    const std::string challenge =
        verified ? AzureUrlSafeBase64(Sha256Digest(form.at("code_verifier"))) : std::string();
    // The scope is compared first, and a wrong one skips Redeem, leaving the code usable for
    // another try.
    if (form.at("scope") != "openid" ||
        !codes.Redeem(form.at("code"), form.at("redirect_uri"), challenge)) {
      return AzureError(400, "invalid_grant",
                        "The code, its redirect URI or its code verifier is not valid.");
    }
  } else if (!PasswordMatches(options.users, form.at("username"), form.at("password"))) {
    return AzureError(401, "invalid_grant", "Wrong user name or password.");
  }
  // By now the credentials have been accepted and a code, if there was one, is spent, even when
  // the answer carries no token.
  switch (options.answer) {
    case AzureTokenOptions::Answer::kHtmlPage:
      // Status 200 with an HTML body, although the request had to accept JSON, so the status alone
      // does not tell the client that a token came.
      return SignInHtml(200, "<html><body>Sign in again</body></html>");
    case AzureTokenOptions::Answer::kNoToken:
      return AzureJson(200, "{\"token_type\":\"Bearer\",\"expires_in\":\"3599\"}");
    default:
      break;
  }
  std::string body =
      "{\"token_type\":\"Bearer\",\"issued_token_type\":"
      "\"urn:ietf:params:oauth:token-type:saml2\",\"access_token\":";
  body += "\"";
  AppendJsonEscaped(body, AzureAccessToken(options.users));
  body += "\"}";
  // kAcceptedToken changes only the status to 202; the body holds the same kind of token as the
  // 200 answer.
  return AzureJson(options.answer == AzureTokenOptions::Answer::kAcceptedToken ? 202 : 200,
                   std::move(body));
}

}  // namespace quarlo_local

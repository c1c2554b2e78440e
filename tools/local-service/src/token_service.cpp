/*
 * Turns a form-encoded token request into an XML answer. HandleTokenService checks the body's
 * escapes, Action and Version, then looks the action up in a table of handlers that share one
 * signature. Each handler checks its own inputs and calls Grant, which settles the lifetime,
 * refuses barred roles and only then mints credentials into a RoleSession. The handler writes that
 * session out as XML elements, and ResultResponse wraps them in the action's envelope. Refusals
 * travel back as finished error answers built by TokenServiceError, so a caller returns them
 * unchanged. Apart from the constant action table no state is kept here; minting goes through the
 * CredentialMint passed in.
 */
#include "token_service.h"

#include <cstdlib>
#include <map>
#include <optional>

#include "form_body.h"
#include "iam_id_tokens.h"

namespace quarlo_local {
namespace {

using Form = std::map<std::string, std::string>;

// Compared as exact text with the form's Version, so another date is refused even for a known
// action.
constexpr std::string_view kTokenServiceVersion = "2011-06-15";
constexpr std::string_view kTokenServiceNamespace = "https://sts.zylapis.com/doc/2011-06-15/";
// 12 hours of 3600 seconds; the range text in Grant's error message repeats this number and has to
// change with it.
constexpr long kLongestSessionSeconds = 43200;

// Only the text is escaped. The name goes in as it stands, so pass fixed element names and never a
// value from the form.
void AppendXmlElement(std::string& xml, std::string_view name, std::string_view text) {
  xml += '<';
  xml += name;
  xml += '>';
  AppendXmlEscaped(xml, text);
  xml += "</";
  xml += name;
  xml += '>';
}

// Null means the member is absent, while a pointer to an empty string means it was sent without a
// value; callers tell the two apart. The pointer refers into the form and lasts only as long as
// the form does.
const std::string* FormValue(const Form& form, const std::string& name) {
  const auto found = form.find(name);
  return found == form.end() ? nullptr : &found->second;
}

// The first member of `required` the form lacks (or holds empty), or null.
const char* MissingMember(const Form& form, std::initializer_list<const char*> required) {
  // The order of the list decides which name is reported: with both RoleNuv and RoleSessionName
  // missing, the answer names RoleNuv.
  for (const char* name : required) {
    const std::string* value = FormValue(form, name);
    if (value == nullptr || value->empty()) return name;
  }
  return nullptr;
}

ServiceResponse MissingParameter(const char* name, const std::string& request_id) {
  return TokenServiceError(400, "MissingParameter",
                           std::string("The request must contain the parameter ") + name,
                           request_id);
}

// DurationSeconds, or the default when absent; nothing for a value that is no number of seconds
// from 1 to 12 hours.
std::optional<std::chrono::seconds> SessionLifetime(const Form& form,
                                                    std::chrono::seconds fallback) {
  const std::string* text = FormValue(form, "DurationSeconds");
  // The default applies only to an absent member. One that is sent empty falls through to the
  // checks below and is refused.
  if (text == nullptr) return fallback;
  char* end = nullptr;
  const long seconds = std::strtol(text->c_str(), &end, 10);
  // The end pointer must reach the terminator, so "900s" is refused because parsing stops at the
  // "s". A number too large for long comes back from strtol as the largest or smallest long, which
  // the range check refuses. 43200 passes and 43201 does not.
  if (text->empty() || *end != '\0' || seconds < 1 || seconds > kLongestSessionSeconds) {
    return std::nullopt;
  }
  return std::chrono::seconds(seconds);
}

// Everything an answer carries before the operation's own elements: the credentials and the
// assumed-role user.
struct RoleSession {
  std::string role;
  std::string session;
  MintedCredentials minted;
};

// Needs a session that Grant has filled, since the key, secret, token and expiry all come from the
// one mint result.
void AppendCredentials(std::string& xml, const RoleSession& grant) {
  xml += "<Credentials>";
  AppendXmlElement(xml, "AccessKeyId", grant.minted.credentials.access_key_id);
  AppendXmlElement(xml, "SecretAccessKey", grant.minted.credentials.secret_key);
  AppendXmlElement(xml, "SessionToken", grant.minted.credentials.session_token);
  AppendXmlElement(xml, "Expiration", Iso8601(grant.minted.expiration));
  xml += "</Credentials>";
}

// Joins the session name to the key id with a colon and to the role with a slash: role "r" and
// session "s" give "r/s". The result is escaped as a whole, so both parts may hold any characters.
void AppendAssumedRoleUser(std::string& xml, const RoleSession& grant) {
  xml += "<AssumedRoleUser>";
  AppendXmlElement(xml, "AssumedRoleId",
                   grant.minted.credentials.access_key_id + ":" + grant.session);
  AppendXmlElement(xml, "Nuv", grant.role + "/" + grant.session);
  xml += "</AssumedRoleUser>";
}

// The result body is inserted without escaping, because it is already XML built with
// AppendXmlElement. The action is written four times, as the opening and closing tags of the
// Response and Result elements, so it must be a valid element name.
ServiceResponse ResultResponse(std::string_view action, const std::string& result_body,
                               const std::string& request_id) {
  ServiceResponse response;
  response.content_type = "text/xml";
  std::string& xml = response.body;
  xml = "<";
  xml += action;
  xml += "Response xmlns=\"";
  xml += kTokenServiceNamespace;
  xml += "\"><";
  xml += action;
  xml += "Result>";
  xml += result_body;
  xml += "</";
  xml += action;
  xml += "Result><ResponseMetadata>";
  AppendXmlElement(xml, "RequestId", request_id);
  xml += "</ResponseMetadata></";
  xml += action;
  xml += "Response>";
  return response;
}

// The checks every action shares, then the mint; an error answer when a check fails.
std::optional<ServiceResponse> Grant(const Form& form, std::initializer_list<const char*> required,
                                     const TokenServiceOptions& options,
                                     std::chrono::seconds lifetime, CredentialMint& mint,
                                     const std::string& request_id, const std::string& session,
                                     RoleSession& grant) {
  // Handlers that have already checked their members pass an empty list here. Either way RoleNuv
  // must have been checked by this point, because form.at below throws when it is absent.
  if (const char* missing = MissingMember(form, required)) {
    return MissingParameter(missing, request_id);
  }
  const std::optional<std::chrono::seconds> duration = SessionLifetime(form, lifetime);
  if (!duration) {
    return TokenServiceError(400, "ValidationError",
                             "DurationSeconds must be a number of seconds from 1 to 43200.",
                             request_id);
  }
  grant.role = form.at("RoleNuv");
  // An exact match on the whole role text; an empty set refuses no role.
  if (options.refused_roles.count(grant.role) != 0) {
    return TokenServiceError(403, "AccessDenied",
                             "The caller is not authorized to assume the role " + grant.role + ".",
                             request_id);
  }
  grant.session = session;
  // Minting comes last, so a call refused by a check above leaves no credentials behind. An empty
  // optional tells the caller that the grant is complete; after a refusal it may be only partly
  // filled.
  grant.minted = mint.Mint(*duration, grant.role);
  return std::nullopt;
}

// The first provided context that is incomplete or whose identity-centre context was never
// issued, as an error answer.
std::optional<ServiceResponse> RefusedProvidedContext(const Form& form,
                                                      const IdentityContextCheck& context_issued,
                                                      const std::string& request_id) {
  // Members are numbered from 1 and the loop ends at the first number that has neither a provider
  // nor an assertion. A form without provided contexts therefore returns at n = 1 with no refusal.
  for (int n = 1;; ++n) {
    const std::string prefix = "ProvidedContexts.member." + std::to_string(n) + ".";
    const std::string* provider = FormValue(form, prefix + "ProviderNuv");
    const std::string* assertion = FormValue(form, prefix + "ContextAssertion");
    if (provider == nullptr && assertion == nullptr) return std::nullopt;
    // At least one half is present here, so a missing or empty other half is an incomplete context
    // and not the end of the list.
    if (provider == nullptr || provider->empty()) {
      return MissingParameter("ProvidedContexts.member.N.ProviderNuv", request_id);
    }
    if (assertion == nullptr || assertion->empty()) {
      return MissingParameter("ProvidedContexts.member.N.ContextAssertion", request_id);
    }
    // Only the identity centre's provider is looked up; contexts of other providers need just both
    // halves. The test for an empty function comes first because calling an empty std::function
    // throws, and it makes a missing check refuse the context.
    if (*provider == kIdentityContextProvider && (!context_issued || !context_issued(*assertion))) {
      return TokenServiceError(400, "InvalidParameterValue",
                               "The provided context assertion was not issued by the identity "
                               "centre.",
                               request_id);
    }
  }
}

ServiceResponse AssumeRole(const Form& form, const TokenServiceOptions& options,
                           std::chrono::seconds lifetime, CredentialMint& mint,
                           const std::string& request_id,
                           const IdentityContextCheck& context_issued) {
  // Runs before Grant, so a bad context is reported ahead of a missing role or session name, and
  // nothing has been minted yet.
  if (auto refusal = RefusedProvidedContext(form, context_issued, request_id)) return *refusal;
  RoleSession grant;
  const std::string* session = FormValue(form, "RoleSessionName");
  // The empty string only stands in for an absent session name so that the argument can be built.
  // Grant finds RoleSessionName missing or empty through the required list and refuses before
  // using it.
  if (auto refusal = Grant(form, {"RoleNuv", "RoleSessionName"}, options, lifetime, mint,
                           request_id, session ? *session : "", grant)) {
    return *refusal;
  }
  std::string body;
  AppendCredentials(body, grant);
  AppendAssumedRoleUser(body, grant);
  // The size is a fixed figure given whenever a Policy member is present; the policy text itself
  // is not read here.
  if (FormValue(form, "Policy") != nullptr) AppendXmlElement(body, "PackedPolicySize", "6");
  if (const std::string* source = FormValue(form, "SourceIdentity")) {
    AppendXmlElement(body, "SourceIdentity", *source);
  }
  return ResultResponse("AssumeRole", body, request_id);
}

ServiceResponse AssumeRoleWithSAML(const Form& form, const TokenServiceOptions& options,
                                   std::chrono::seconds lifetime, CredentialMint& mint,
                                   const std::string& request_id, const IdentityContextCheck&) {
  // Has to come before the form.at calls below and in Grant, which throw on an absent member.
  if (const char* missing = MissingMember(form, {"RoleNuv", "PrincipalNuv", "SAMLAssertion"})) {
    return MissingParameter(missing, request_id);
  }
  const std::string& assertion = form.at("SAMLAssertion");
  // An empty set turns the lookup off, and any assertion that passed the check above is accepted.
  // Otherwise the text must equal an entry exactly, as sent.
  if (!options.saml_assertions.empty() && options.saml_assertions.count(assertion) == 0) {
    return TokenServiceError(400, "InvalidIdentityToken",
                             "The SAML assertion that was passed could not be validated.",
                             request_id);
  }
  RoleSession grant;
  // The form carries no session name for this action, so a fixed one is used; the same text is
  // answered as Subject. The required list is empty because the members were checked above.
  if (auto refusal = Grant(form, {}, options, lifetime, mint, request_id, "saml-subject", grant)) {
    return *refusal;
  }
  std::string body;
  AppendCredentials(body, grant);
  AppendAssumedRoleUser(body, grant);
  AppendXmlElement(body, "Subject", "saml-subject");
  AppendXmlElement(body, "SubjectType", "persistent");
  AppendXmlElement(body, "Issuer", form.at("PrincipalNuv"));
  AppendXmlElement(body, "Audience", "https://signin.zylapis.com/saml");
  AppendXmlElement(body, "NameQualifier", "local-name-qualifier");
  return ResultResponse("AssumeRoleWithSAML", body, request_id);
}

ServiceResponse AssumeRoleWithWebIdentity(const Form& form, const TokenServiceOptions& options,
                                          std::chrono::seconds lifetime, CredentialMint& mint,
                                          const std::string& request_id,
                                          const IdentityContextCheck&) {
  // Checks all three members up front, because the token is read before Grant runs and Grant is
  // then given an empty list.
  if (const char* missing =
          MissingMember(form, {"RoleNuv", "RoleSessionName", "WebIdentityToken"})) {
    return MissingParameter(missing, request_id);
  }
  const std::string& token = form.at("WebIdentityToken");
  // Works as for SAML assertions: an empty set accepts any non-empty token, a filled one only its
  // own entries. The token is compared as text and not decoded.
  if (!options.web_identity_tokens.empty() && options.web_identity_tokens.count(token) == 0) {
    return TokenServiceError(400, "InvalidIdentityToken",
                             "The web identity token that was passed could not be validated.",
                             request_id);
  }
  RoleSession grant;
  if (auto refusal =
          Grant(form, {}, options, lifetime, mint, request_id, form.at("RoleSessionName"), grant)) {
    return *refusal;
  }
  std::string body;
  AppendCredentials(body, grant);
  AppendXmlElement(body, "SubjectFromWebIdentityToken", "local-subject");
  AppendAssumedRoleUser(body, grant);
  AppendXmlElement(body, "Provider", "local-identity-provider");
  AppendXmlElement(body, "Audience", "local-audience");
  return ResultResponse("AssumeRoleWithWebIdentity", body, request_id);
}

}  // namespace

// Parses the body by itself, so it can be called before HandleTokenService and on bodies that one
// would refuse. The action is returned as sent, known or not.
std::string TokenServiceOperation(std::string_view body) {
  const auto form = ParseFormBody(body);
  const auto action = form.find("Action");
  return action == form.end() || action->second.empty() ? "TokenService" : action->second;
}

// A call that carries an authorization needs the check whatever it names. Without one, only the
// exact name "AssumeRole" does, so a body that names no operation passes as unsigned.
bool TokenServiceNeedsSignature(std::string_view operation, bool carries_authorization) {
  return carries_authorization || operation == "AssumeRole";
}

// Message and request id are escaped, so texts quoting the form, such as a refused role or an
// unknown action, cannot break the XML. A status of 500 or more is typed "Receiver", a lower one
// "Sender".
ServiceResponse TokenServiceError(int status, std::string_view code, std::string_view message,
                                  std::string_view request_id) {
  ServiceResponse response;
  response.status = status;
  response.content_type = "text/xml";
  std::string& xml = response.body;
  xml = "<ErrorResponse xmlns=\"";
  xml += kTokenServiceNamespace;
  xml += "\"><Error>";
  AppendXmlElement(xml, "Type", status >= 500 ? "Receiver" : "Sender");
  AppendXmlElement(xml, "Code", code);
  AppendXmlElement(xml, "Message", message);
  xml += "</Error>";
  AppendXmlElement(xml, "RequestId", request_id);
  xml += "</ErrorResponse>";
  return response;
}

// Every branch builds an error, so call it only with a verdict that failed. Failures without a
// case of their own are answered as SignatureDoesNotMatch with the verdict's message.
ServiceResponse TokenServiceSignatureError(const SignatureVerdict& verdict,
                                           std::string_view request_id) {
  switch (verdict.failure) {
    case SignatureFailure::kMissing:
      return TokenServiceError(400, "MissingAuthenticationToken",
                               "Request is missing Authentication Token", request_id);
    case SignatureFailure::kMalformed:
      return TokenServiceError(400, "IncompleteSignature", verdict.message, request_id);
    // An unknown key and a bad session token share one answer with a fixed text, so the caller
    // does not learn which of the two it was.
    case SignatureFailure::kUnknownKey:
    case SignatureFailure::kBadToken:
      return TokenServiceError(403, "InvalidClientTokenId",
                               "The security token included in the request is invalid.",
                               request_id);
    case SignatureFailure::kStale:
      return TokenServiceError(400, "RequestExpired", verdict.message, request_id);
    default:
      return TokenServiceError(403, "SignatureDoesNotMatch", verdict.message, request_id);
  }
}

ServiceResponse HandleTokenService(std::string_view body, const TokenServiceOptions& options,
                                   std::chrono::seconds lifetime, CredentialMint& mint,
                                   const std::string& request_id,
                                   const IdentityContextCheck& context_issued) {
  // Comes before parsing, so a broken escape is reported as such and not as a missing or odd
  // member.
  if (!IsWellFormedFormBody(body)) {
    return TokenServiceError(400, "MalformedQueryString",
                             "The form body holds an escape that is not two hexadecimal digits.",
                             request_id);
  }
  const auto form = ParseFormBody(body);
  const auto action = form.find("Action");
  if (action == form.end() || action->second.empty()) {
    return TokenServiceError(400, "MissingAction", "Action is required.", request_id);
  }
  const auto version = form.find("Version");
  if (version == form.end() || version->second.empty()) {
    return TokenServiceError(400, "MissingParameter",
                             "The request must contain the parameter Version", request_id);
  }
  using Handler = ServiceResponse (*)(const Form&, const TokenServiceOptions&, std::chrono::seconds,
                                      CredentialMint&, const std::string&,
                                      const IdentityContextCheck&);
  // Built once, on the first call to get this far. All handlers must keep this exact signature,
  // which is why two of them take a context check they leave unnamed. A new action needs an entry
  // here and, if it must be signed, a change in TokenServiceNeedsSignature.
  static const std::map<std::string, Handler, std::less<>> kTokenServiceActions = {
      {"AssumeRole", &AssumeRole},
      {"AssumeRoleWithSAML", &AssumeRoleWithSAML},
      {"AssumeRoleWithWebIdentity", &AssumeRoleWithWebIdentity},
  };
  const auto handler = kTokenServiceActions.find(action->second);
  // A known action with another version gets the same answer as an unknown action, and the message
  // quotes both values.
  if (handler == kTokenServiceActions.end() || version->second != kTokenServiceVersion) {
    return TokenServiceError(
        400, "InvalidAction",
        "Could not find operation " + action->second + " for version " + version->second,
        request_id);
  }
  return handler->second(form, options, lifetime, mint, request_id, context_issued);
}

std::string RedactTokenServiceForm(std::string_view body) {
  return RedactFormValues(body, [](std::string_view name) {
    const auto ends_with = [name](std::string_view suffix) {
      return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
    };
    // The prefix "ProvidedContexts." is 17 characters long.
    // "ProvidedContexts.member.1.ContextAssertion" is hidden for any number, while the matching
    // ProviderNuv stays readable. A new form member that holds a secret has to be added here.
    return name == "WebIdentityToken" || name == "SAMLAssertion" || name == "TokenCode" ||
           (name.substr(0, 17) == "ProvidedContexts." && ends_with(".ContextAssertion"));
  });
}

}  // namespace quarlo_local

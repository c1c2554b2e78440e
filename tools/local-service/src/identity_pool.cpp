/*
 * Answers one JSON operation that trades an identity and its logins for minted credentials.
 * HandleIdentityPool checks the content type and the operation name, then
 * GetCredentialsForIdentity validates the body field by field and mints only after every check has
 * passed. IdentityPoolOperation derives the operation name from the target header, and
 * RedactIdentityPoolBody prepares a body for the log. No state is kept here; the options, the
 * lifetime and the mint come from the caller.
 */
#include "identity_pool.h"

#include <optional>

#include "json_reader.h"
#include "json_text.h"

namespace quarlo_local {
namespace {

constexpr std::string_view kIdentityPoolContentType = "application/x-qor-json-1.1";

ServiceResponse IdentityPoolError(int status, std::string_view name, std::string_view message) {
  return JsonError(status, name, message, kIdentityPoolContentType);
}

// The logins as sent, or nothing when "Logins" is there but not an object of strings.
std::optional<std::map<std::string, std::string>> IdentityPoolLogins(const JsonView& request) {
  // An absent "Logins" gives an empty map, which the caller accepts, unlike the nullopt for a
  // malformed one.
  std::map<std::string, std::string> logins;
  if (!request.Has("Logins")) return logins;
  const JsonView object = request.GetObject("Logins");
  if (!object.IsObject()) return std::nullopt;
  for (const std::string& name : object.Keys()) {
    std::optional<std::string> token = object.GetString(name.c_str());
    if (!token) return std::nullopt;
    logins[name] = std::move(*token);
  }
  return logins;
}

ServiceResponse GetCredentialsForIdentity(std::string_view body, const IdentityPoolOptions& options,
                                          std::chrono::seconds lifetime, CredentialMint& mint) {
  const std::optional<JsonDocument> document = JsonDocument::Parse(body);
  if (!document || !document->Root().IsObject()) {
    return IdentityPoolError(400, "InvalidParameterException",
                             "The request body is not a JSON object.");
  }
  const JsonView request = document->Root();
  const std::string identity = request.GetString("IdentityId").value_or("");
  if (identity.empty())
    return IdentityPoolError(400, "InvalidParameterException", "IdentityId is required.");
  // An empty set switches this check off, so any non-empty id goes through.
  if (!options.identities.empty() && options.identities.count(identity) == 0) {
    return IdentityPoolError(400, "ResourceNotFoundException",
                             "Identity '" + identity + "' not found.");
  }
  // Tells a value of the wrong type from a missing one. Without it the value_or at the mint call
  // would quietly treat a non-string role as absent.
  if (request.Has("CustomRoleNuv") && !request.GetString("CustomRoleNuv")) {
    return IdentityPoolError(400, "InvalidParameterException", "CustomRoleNuv must be a string.");
  }
  const auto logins = IdentityPoolLogins(request);
  if (!logins)
    return IdentityPoolError(400, "InvalidParameterException", "Logins must map names to tokens.");
  // Only logins that were sent are compared. One whose provider is not in login_tokens passes with
  // whatever token it has, and a listed provider that sent no login is not demanded.
  for (const auto& [name, token] : *logins) {
    const auto vouched = options.login_tokens.find(name);
    if (vouched != options.login_tokens.end() && vouched->second != token) {
      return IdentityPoolError(400, "NotAuthorizedException",
                               "Invalid login token for " + name + ".");
    }
  }
  // The second argument is the requested role, or a text made from the identity when none was
  // sent: "p1" gives "identity:p1".
  const MintedCredentials minted =
      mint.Mint(lifetime, request.GetString("CustomRoleNuv").value_or("identity:" + identity));
  ServiceResponse response;
  response.content_type = std::string(kIdentityPoolContentType);
  JsonWriter json(response.body);
  json.BeginObject().Key("Credentials").BeginObject();
  json.Key("AccessKeyId").String(minted.credentials.access_key_id);
  json.Key("SecretKey").String(minted.credentials.secret_key);
  json.Key("SessionToken").String(minted.credentials.session_token);
  // A number of whole seconds since the clock's epoch, not a date text; the cast drops any
  // fraction.
  json.Key("Expiration")
      .Int(std::chrono::duration_cast<std::chrono::seconds>(minted.expiration.time_since_epoch())
               .count());
  // The first EndObject closes "Credentials", so "IdentityId" lands beside it rather than inside.
  json.EndObject().Key("IdentityId").String(identity).EndObject();
  return response;
}

}  // namespace

std::string IdentityPoolOperation(std::string_view target) {
  // The size test turns away a target that is the bare prefix. A shorter target is harmless to
  // substr, which clamps the count, and simply fails the comparison.
  // "ZYLVessikIdentityService.GetId" gives "GetId", known or not; HandleIdentityPool decides that.
  if (target.substr(0, kIdentityPoolTargetPrefix.size()) != kIdentityPoolTargetPrefix ||
      target.size() == kIdentityPoolTargetPrefix.size()) {
    return "";
  }
  return std::string(target.substr(kIdentityPoolTargetPrefix.size()));
}

ServiceResponse HandleIdentityPool(const IdentityPoolCall& call, const IdentityPoolOptions& options,
                                   std::chrono::seconds lifetime, CredentialMint& mint) {
  // Compares the beginning only, so a suffix such as "; charset=utf-8" is accepted.
  if (call.content_type.substr(0, kIdentityPoolContentType.size()) != kIdentityPoolContentType) {
    return IdentityPoolError(400, "UnknownOperationException",
                             "Requests must have the content type application/x-qor-json-1.1.");
  }
  if (call.operation != "GetCredentialsForIdentity") {
    return IdentityPoolError(
        400, "UnknownOperationException",
        "ZYLVessikIdentityService." + call.operation + " is not an operation of this service.");
  }
  return GetCredentialsForIdentity(call.body, options, lifetime, mint);
}

// Rebuilds the object key by key. Login names stay readable while their tokens are replaced, other
// string values are copied, and a value that is neither becomes "<redacted>" whatever its type.
std::string RedactIdentityPoolBody(std::string_view body) {
  const std::optional<JsonDocument> document = JsonDocument::Parse(body);
  if (!document || !document->Root().IsObject()) return "<redacted>";
  const JsonView request = document->Root();
  std::string out;
  JsonWriter json(out);
  json.BeginObject();
  for (const std::string& key : request.Keys()) {
    json.Key(key);
    if (key == "Logins" && request.GetObject("Logins").IsObject()) {
      json.BeginObject();
      for (const std::string& name : request.GetObject("Logins").Keys())
        json.Key(name).String("<redacted>");
      json.EndObject();
    } else if (std::optional<std::string> text = request.GetString(key.c_str())) {
      json.String(*text);
    } else {
      json.String("<redacted>");
    }
  }
  json.EndObject();
  return out;
}

}  // namespace quarlo_local

#include "sso_oidc.h"

#include "json_reader.h"
#include "json_text.h"

namespace quarlo_local {
namespace {

ServiceResponse OidcError(int status, std::string_view name, std::string_view error,
                          std::string_view description) {
  ServiceResponse response;
  response.status = status;
  response.content_type = "application/json";
  JsonWriter(response.body)
      .BeginObject()
      .Key("__type")
      .String(name)
      .Key("error")
      .String(error)
      .Key("error_description")
      .String(description)
      .EndObject();
  return response;
}

}  // namespace

ServiceResponse HandleSsoOidcToken(std::string_view body, SsoSessions& sessions) {
  const std::optional<JsonDocument> document = JsonDocument::Parse(body);
  if (!document || !document->Root().IsObject()) {
    return OidcError(400, "InvalidRequestException", "invalid_request",
                     "The body is not a JSON object.");
  }
  const JsonView root = document->Root();
  const std::string grant = root.GetString("grantType").value_or("");
  if (grant != "refresh_token") {
    return OidcError(400, "UnsupportedGrantTypeException", "unsupported_grant_type",
                     "Only the refresh_token grant is served here.");
  }
  SsoSessions::Issued issued;
  switch (sessions.Refresh(root.GetString("clientId").value_or(""),
                           root.GetString("clientSecret").value_or(""),
                           root.GetString("refreshToken").value_or(""), issued)) {
    case SsoSessions::GrantFailure::kInvalidClient:
      return OidcError(401, "InvalidClientException", "invalid_client",
                       "The client id or secret is not valid.");
    case SsoSessions::GrantFailure::kInvalidGrant:
      return OidcError(400, "InvalidGrantException", "invalid_grant",
                       "The refresh token is not valid.");
    case SsoSessions::GrantFailure::kNone:
      break;
  }
  ServiceResponse response;
  response.content_type = "application/json";
  JsonWriter writer(response.body);
  writer.BeginObject()
      .Key("accessToken")
      .String(issued.access_token)
      .Key("tokenType")
      .String("Bearer")
      .Key("expiresIn")
      .Int(issued.lifetime.count());
  if (!issued.refresh_token.empty()) writer.Key("refreshToken").String(issued.refresh_token);
  writer.EndObject();
  return response;
}

}  // namespace quarlo_local

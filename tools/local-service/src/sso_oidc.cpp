/*
 * Serves the SSO-OIDC calls: registering a client, starting a device sign-in, and exchanging
 * grants for tokens. SsoOidcOperation maps the request line to an operation name, and
 * HandleSsoOidc parses the body and passes its root object to that operation's handler. The
 * handlers keep no state: codes, clients and tokens live in the SsoSessions they are given, and
 * they translate its results into JSON. A device sign-in runs in order through RegisterClient,
 * StartDeviceAuthorization and repeated CreateToken calls, which answer with an error until the
 * sign-in is approved.
 */
#include "sso_oidc.h"

#include <cctype>
#include <optional>

#include "json_reader.h"
#include "json_text.h"

namespace quarlo_local {
namespace {

// Gives the failure twice in the body: `name` as the exception name under "__type" and `error` as
// the OAuth code, for example "SlowDownException" with "slow_down". Clients can go by either, so
// the two must be kept in step.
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

ServiceResponse InvalidClient() {
  return OidcError(401, "InvalidClientException", "invalid_client", "The client id or secret is not valid.");
}

// `id_token` only in the IAM exchange of trusted identity propagation.
ServiceResponse TokenAnswer(const SsoSessions::Issued& issued, bool iam,
                            const std::string& id_token = "") {
  ServiceResponse response;
  response.content_type = "application/json";
  // The writer is kept in a variable because optional keys are added between BeginObject and
  // EndObject; the refresh and id tokens are left out when empty rather than sent as empty
  // strings.
  JsonWriter writer(response.body);
  writer.BeginObject()
      .Key("accessToken")
      .String(issued.access_token)
      .Key("tokenType")
      .String("Bearer")
      .Key("expiresIn")
      .Int(issued.lifetime.count());
  if (!issued.refresh_token.empty()) writer.Key("refreshToken").String(issued.refresh_token);
  if (!id_token.empty()) writer.Key("idToken").String(id_token);
  if (iam) {
    writer.Key("issuedTokenType")
        .String("urn:ietf:params:oauth:token-type:access_token")
        .Key("scope")
        .BeginArray()
        .String("sso:account:access")
        .EndArray();
  }
  writer.EndObject();
  return response;
}

// Letters and digits as they are, every other byte %XX.
std::string OidcQueryEscaped(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  // The byte must be unsigned: a negative char would be outside what isalnum accepts and would
  // give a negative index into kHex.
  for (const unsigned char c : text) {
    if (std::isalnum(c)) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      // The high four bits come first, then the low four: "-" is 0x2D, so "AB-1" becomes "AB%2D1".
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  return escaped;
}

// An absent key reads as an empty string, so the handlers test for empty instead of for presence.
std::string Text(const JsonView& root, const char* key) { return root.GetString(key).value_or(""); }

// Handles the grants of a public client. Refresh and Poll check the client and fill `issued`; each
// failure case returns its own error, so TokenAnswer is reached only after kNone. A new failure
// value needs its own case here, or it would fall out of the switch and be answered with an
// unfilled token.
ServiceResponse CreateToken(const JsonView& root, SsoSessions& sessions) {
  const std::string grant = Text(root, "grantType");
  SsoSessions::Issued issued;
  if (grant == "refresh_token") {
    switch (sessions.Refresh(Text(root, "clientId"), Text(root, "clientSecret"), Text(root, "refreshToken"),
                             issued)) {
      case SsoSessions::GrantFailure::kInvalidClient:
        return InvalidClient();
      case SsoSessions::GrantFailure::kInvalidGrant:
        return OidcError(400, "InvalidGrantException", "invalid_grant", "The refresh token is not valid.");
      case SsoSessions::GrantFailure::kNone:
        break;
    }
    return TokenAnswer(issued, false);
  }
  if (grant == kDeviceCodeGrant) {
    switch (sessions.Poll(Text(root, "clientId"), Text(root, "clientSecret"), Text(root, "deviceCode"), issued)) {
      case SsoSessions::PollFailure::kInvalidClient:
        return InvalidClient();
      case SsoSessions::PollFailure::kInvalidGrant:
        return OidcError(400, "InvalidGrantException", "invalid_grant", "The device code is not valid.");
      case SsoSessions::PollFailure::kExpired:
        return OidcError(400, "ExpiredTokenException", "expired_token", "The device code has expired.");
      case SsoSessions::PollFailure::kPending:
        // Pending and slow-down are answers to a client that is still polling; they use status 400
        // like the final failures, so the client tells them apart by the error code.
        return OidcError(400, "AuthorizationPendingException", "authorization_pending",
                         "The sign-in has not been approved yet.");
      case SsoSessions::PollFailure::kSlowDown:
        return OidcError(400, "SlowDownException", "slow_down", "Polled sooner than the interval.");
      case SsoSessions::PollFailure::kDenied:
        return OidcError(400, "AccessDeniedException", "access_denied", "The user denied the sign-in.");
      case SsoSessions::PollFailure::kNone:
        break;
    }
    return TokenAnswer(issued, false);
  }
  return OidcError(400, "UnsupportedGrantTypeException", "unsupported_grant_type",
                   "Only the refresh_token and device_code grants are served here.");
}

ServiceResponse IamIdTokenAnswer(const IamIdTokens::Issued& issued) {
  return TokenAnswer({issued.access_token, issued.refresh_token, issued.lifetime}, true, issued.id_token);
}

// Chooses by grant type together with the field that grant needs. A known grant whose field is
// empty matches no branch and ends in the invalid_request answer, as an unknown grant does.
ServiceResponse CreateTokenWithIam(const JsonView& root, SsoSessions& sessions) {
  const std::string grant = Text(root, "grantType");
  IamIdTokens& tokens = sessions.IamTokens();
  // Recorded before any check, so calls that are then refused are in the record too. The last
  // value says whether the body had at least one of scope, code and redirectUri.
  tokens.Record({grant, Text(root, "clientId"), Text(root, "requestedTokenType"),
                 root.Has("scope") || root.Has("code") || root.Has("redirectUri")});
  if (Text(root, "clientId").empty()) return InvalidClient();
  if (grant == "urn:ietf:params:oauth:grant-type:jwt-bearer" && !Text(root, "assertion").empty()) {
    return IamIdTokenAnswer(tokens.ForAssertion());
  }
  if (grant == "refresh_token" && !Text(root, "refreshToken").empty()) {
    const std::optional<IamIdTokens::Issued> issued = tokens.ForRefreshToken(Text(root, "refreshToken"));
    if (!issued) {
      return OidcError(400, "InvalidGrantException", "invalid_grant", "The refresh token is not valid.");
    }
    return IamIdTokenAnswer(*issued);
  }
  if (grant == "urn:ietf:params:oauth:grant-type:token-exchange" && !Text(root, "subjectToken").empty()) {
    // The token exchange takes its token from the sessions rather than from IamTokens, and its
    // answer has no "idToken".
    return TokenAnswer(sessions.IssueAccessToken(), true);
  }
  return OidcError(400, "InvalidRequestException", "invalid_request",
                   "The IAM grant takes an assertion, a refresh token or a subject token.");
}

ServiceResponse RegisterClient(const JsonView& root, SsoSessions& sessions) {
  // The name only has to be present: it is not passed to Register, so it does not affect the
  // credentials issued.
  if (Text(root, "clientName").empty() || Text(root, "clientType") != "public") {
    return OidcError(400, "InvalidClientMetadataException", "invalid_client_metadata",
                     "A client has a name and the type \"public\".");
  }
  const SsoSessions::Registration registration = sessions.Register();
  ServiceResponse response;
  response.content_type = "application/json";
  JsonWriter(response.body)
      .BeginObject()
      .Key("clientId")
      .String(registration.client_id)
      .Key("clientSecret")
      .String(registration.client_secret)
      .Key("clientIdIssuedAt")
      .Int(registration.issued_at)
      .Key("clientSecretExpiresAt")
      .Int(registration.secret_expires_at)
      .EndObject();
  return response;
}

// Needs the id and secret of a registered client; when StartDevice returns nothing, the answer is
// invalid_client.
ServiceResponse StartDeviceAuthorization(const JsonView& root, SsoSessions& sessions) {
  const std::optional<SsoSessions::Device> device =
      sessions.StartDevice(Text(root, "clientId"), Text(root, "clientSecret"));
  if (!device) return InvalidClient();
  const std::string verification = sessions.VerificationUri();
  ServiceResponse response;
  response.content_type = "application/json";
  JsonWriter(response.body)
      .BeginObject()
      .Key("deviceCode")
      .String(device->device_code)
      .Key("userCode")
      .String(device->user_code)
      .Key("verificationUri")
      .String(verification)
      .Key("verificationUriComplete")
      .String(verification + "?user_code=" + OidcQueryEscaped(device->user_code))
      .Key("expiresIn")
      .Int(device->lifetime.count())
      .Key("interval")
      .Int(device->interval.count())
      .EndObject();
  return response;
}

}  // namespace

std::string SsoOidcOperation(const std::string& method, const std::string& path, const std::string& query) {
  if (method != "POST") return "";
  // The query must equal the IAM query exactly; with any other query, or none, the token path
  // means CreateToken.
  if (path == kSsoOidcTokenPath) return query == kSsoOidcIamQuery ? "CreateTokenWithIAM" : "CreateToken";
  if (path == kSsoOidcRegisterPath) return "RegisterClient";
  if (path == kSsoOidcDevicePath) return "StartDeviceAuthorization";
  return "";
}

ServiceResponse HandleSsoOidc(const std::string& operation, std::string_view body, SsoSessions& sessions) {
  const std::optional<JsonDocument> document = JsonDocument::Parse(body);
  if (!document || !document->Root().IsObject()) {
    return OidcError(400, "InvalidRequestException", "invalid_request", "The body is not a JSON object.");
  }
  const JsonView root = document->Root();
  if (operation == "CreateToken") return CreateToken(root, sessions);
  if (operation == "CreateTokenWithIAM") return CreateTokenWithIam(root, sessions);
  if (operation == "RegisterClient") return RegisterClient(root, sessions);
  // Every name not matched above ends here, so callers must pass only a non-empty result of
  // SsoOidcOperation; an empty one would start a device sign-in.
  return StartDeviceAuthorization(root, sessions);
}

// Looks only at the top-level keys of the body, whichever operation it belongs to. A registration
// with just "clientName" and "clientType" gives false, while a refresh grant gives true.
bool SsoOidcBodyHoldsSecret(std::string_view body) {
  const std::optional<JsonDocument> document = JsonDocument::Parse(body);
  // A body that cannot be read as an object counts as holding a secret, since its keys cannot be
  // checked.
  if (!document || !document->Root().IsObject()) return true;
  for (const char* key : {"clientSecret", "deviceCode", "code", "refreshToken", "assertion", "subjectToken"}) {
    if (document->Root().Has(key)) return true;
  }
  return false;
}

}  // namespace quarlo_local

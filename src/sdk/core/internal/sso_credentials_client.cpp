/*
 * Exchanges an SSO access token for role credentials, and a refresh token or other grant for new
 * OIDC tokens, both as JSON over HTTP. The constructor composes the two endpoints once from the
 * configured region, and the request methods only read them afterwards, returning an empty result
 * when theirs is empty. Each method builds its request, sends it through the base client and
 * copies the members it recognizes from the answer. Failures are not thrown or returned as codes
 * by the code here: callers see them as empty fields.
 */
#include "sdk/core/internal/sso_credentials_client.h"

#include <sstream>

#include "platform/wiped_text.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/json_error_marshaller.h"
#include "sdk/core/client/user_agent.h"
#include "sdk/core/http/http_client_factory.h"
#include "sdk/core/http/http_request.h"
#include "sdk/core/internal/credential_client_endpoints.h"
#include "sdk/core/internal/platform_endpoints.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/stream/default_response_stream.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Internal {

namespace {

constexpr const char* kSsoTag = "SSOResourceClient";
constexpr const char kSecretMask[] = "*****";

// The answer with its secret members masked, for the trace line.
std::string MaskedRoleCredentialsText(const Utils::Json::JsonValue& answer) {
  // Works on a copy, so the real values are still there for the caller to read after the trace
  // line. Only secrets that are present are replaced, and an answer without "roleCredentials" is
  // written as it came.
  Utils::Json::JsonValue masked = answer;
  const Utils::Json::JsonView view = answer.View();
  if (view.ValueExists("roleCredentials")) {
    Utils::Json::JsonValue inner;
    inner = view.GetObject("roleCredentials");
    for (const char* secret : {"secretAccessKey", "sessionToken"}) {
      if (view.GetObject("roleCredentials").KeyExists(secret)) inner.WithString(secret, kSecretMask);
    }
    masked.WithObject("roleCredentials", std::move(inner));
  }
  return masked.View().WriteCompact();
}

// A JSON number, or a string holding one.
int64_t MillisecondsOf(const Utils::Json::JsonView& object, const char* key) {
  // Three forms are accepted: the string "1700000000000" and the integer 1700000000000 give the
  // same value, and a number of another type is read as a double and loses its fraction in the
  // cast.
  const Utils::Json::JsonView value = object.GetObject(key);
  if (value.IsString()) return Utils::StringUtils::ConvertToInt64(value.AsString().c_str());
  if (value.IsIntegerType()) return object.GetInt64(key);
  return static_cast<int64_t>(value.AsDouble());
}

}  // namespace

SSOCredentialsClient::SSOCredentialsClient(const Client::ClientConfiguration& configuration)
    : ZYLHttpResourceClient(configuration, kSsoTag) {
  // Installed because this service is spoken to in JSON; the STS client installs the XML
  // counterpart.
  InstallErrorMarshaller(std::make_unique<Client::JsonErrorMarshaller>());
  // The trailing dot is added here because ComposeServiceHost puts the region directly after the
  // label. The path has no leading slash, since ComposeEndpoint inserts one.
  m_endpoint = ComposeEndpoint(configuration, std::string(PlatformEndpoints::kSsoPortalHostLabel) + ".",
                               "federation/credentials");
  m_oidcEndpoint = ComposeEndpoint(configuration, std::string(PlatformEndpoints::kSsoOidcHostLabel) + ".", "token");
  ZYL_LOGSTREAM(Info, kSsoTag, "Creating SSO ResourceClient with endpoint: " << m_endpoint);
}

std::string SSOCredentialsClient::ComposeEndpoint(
    const Client::ClientConfiguration& configuration, const std::string& hostLabel,
    const std::string& path) const {
  ZYL_LOGSTREAM(Debug, kSsoTag, "Preparing SSO client for region: " << configuration.region);
  const std::string host = ComposeServiceHost(configuration, hostLabel);
  // Returned before the path is appended, so an unusable region leaves the whole endpoint empty.
  // The request methods rely on that when they test for emptiness.
  if (host.empty()) {
    ZYL_LOGSTREAM(Error, kSsoTag,
                  "The region is not a single host label; the SSO client sends no request.");
    return "";
  }
  return host + "/" + path;
}

// Sends the access token as a header and the account and role as query parameters. An answer that
// parses but has no "roleCredentials" gives the same default credentials as a failed request.
Auth::ZYLCredentials SSOCredentialsClient::FetchRoleCredentials(
    const RoleCredentialsRequest& request) const {
  if (m_endpoint.empty()) return {};
  const std::shared_ptr<Http::HttpRequest> httpRequest = Http::CreateHttpRequest(
      m_endpoint, Http::HttpMethod::HTTP_GET, Utils::Stream::MakeDefaultResponseStream);
  if (!httpRequest) return {};
  httpRequest->SetHeaderValue("x-qor-sso_bearer_token", request.m_accessToken);
  httpRequest->SetHeaderValue("user-agent", GetUserAgent());
  httpRequest->GetUri().AddQueryStringParameter("account_id", request.m_ssoAccountId);
  httpRequest->GetUri().AddQueryStringParameter("role_name", request.m_ssoRoleName);

  const std::string payload = FetchResourceResult(httpRequest).TakeOwnershipOfPayload();
  const Utils::Json::JsonValue answer(payload);
  if (!answer.WasParseSuccessful()) {
    // The answer may echo what was sent or hold secrets in a form we cannot mask: its length only.
    ZYL_LOGSTREAM(Error, kSsoTag,
                  "Failed to load credential from running. Error: answer of "
                      << payload.size() << " bytes is not a JSON document");
    return {};
  }
  ZYL_LOGSTREAM(Trace, kSsoTag, "Raw creds returned: " << MaskedRoleCredentialsText(answer));

  Auth::ZYLCredentials credentials;
  const Utils::Json::JsonView view = answer.View();
  if (!view.ValueExists("roleCredentials")) return credentials;
  const Utils::Json::JsonView role = view.GetObject("roleCredentials");
  // A member that is missing or not a string becomes "", so a numeric accessKeyId, for example,
  // leaves that field empty instead of being converted. The setters below therefore run in every
  // case once the role object is found.
  auto text = [&role](const char* key) {
    return role.ValueExists(key) && role.GetObject(key).IsString() ? role.GetString(key)
                                                                   : std::string();
  };
  credentials.SetZYLAccessKeyId(text("accessKeyId"));
  credentials.SetZYLSecretKey(text("secretAccessKey"));
  credentials.SetSessionToken(text("sessionToken"));
  // Left at the default when the service sends no expiration; setting 0 instead would mark the
  // credentials as long expired.
  if (role.ValueExists("expiration")) {
    credentials.SetExpiration(Utils::DateTime(MillisecondsOf(role, "expiration")));
  }
  return credentials;
}

// Posts the filled fields of the request as a JSON body and picks the tokens out of the answer. It
// uses the OIDC endpoint, which is separate from the portal endpoint of FetchRoleCredentials.
OidcTokenResult SSOCredentialsClient::RequestToken(const OidcTokenRequest& request) const {
  if (m_oidcEndpoint.empty()) return {};
  const std::shared_ptr<Http::HttpRequest> httpRequest = Http::CreateHttpRequest(
      m_oidcEndpoint, Http::HttpMethod::HTTP_POST, Utils::Stream::MakeDefaultResponseStream);
  if (!httpRequest) {
    ZYL_LOGSTREAM(Fatal, kSsoTag, "Failed to CreateHttpRequest: nullptr returned");
    return {};
  }
  httpRequest->SetHeaderValue("user-agent", Client::ComputeUserAgentString(nullptr));

  Utils::Json::JsonValue body;
  if (!request.clientId.empty()) body.WithString("clientId", request.clientId);
  if (!request.clientSecret.empty()) body.WithString("clientSecret", request.clientSecret);
  if (!request.grantType.empty()) body.WithString("grantType", request.grantType);
  if (!request.refreshToken.empty()) body.WithString("refreshToken", request.refreshToken);
  // The body carries the client secret and the refresh token: the text is wiped, and so is the
  // stream's block when the request goes.
  const quarlo::platform::WipedText text(body.View().WriteReadable());
  auto stream = std::make_shared<quarlo::platform::WipedStringStream>();
  stream->write(text.get().data(), static_cast<std::streamsize>(text.get().size()));
  httpRequest->AddContentBody(stream);
  // The length is taken from the same text that was written to the stream, in bytes, so it must be
  // updated together with the body.
  httpRequest->SetHeaderValue("content-length", std::to_string(text.get().size()));
  httpRequest->SetHeaderValue("content-type", "application/json");

  const Utils::Json::JsonValue answer(FetchResourceResult(httpRequest).TakeOwnershipOfPayload());
  const Utils::Json::JsonView view = answer.View();
  // Starts with empty strings and a zero lifetime, and members absent from the answer keep those
  // values. A caller should therefore test accessToken before using the result, as no separate
  // error is reported.
  OidcTokenResult result;
  if (view.ValueExists("accessToken")) result.accessToken = view.GetString("accessToken");
  if (view.ValueExists("tokenType")) result.tokenType = view.GetString("tokenType");
  if (view.ValueExists("expiresIn")) result.expiresIn = view.GetInteger("expiresIn");
  if (view.ValueExists("idToken")) result.idToken = view.GetString("idToken");
  if (view.ValueExists("refreshToken")) result.refreshToken = view.GetString("refreshToken");
  return result;
}

}  // namespace Zyl::Internal

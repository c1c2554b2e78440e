/*
 * Runs the sign-in chain that turns a web identity token into credentials for an access role that
 * carry an identity context. GetZYLCredentials guards the cached result and calls
 * ObtainCredentials, whose first step yields application role credentials; these sign all later
 * requests of the same run. The two Resolve methods store the NUVs that the token request and the
 * final AssumeRole read, so the order of steps matters. Each service client is built for its step
 * from BaseClientConfiguration plus that service's endpoint override. A failing step throws, and
 * the credentials cached before stay in place.
 */
#include "driver/auth/jwt_tip_credentials_provider.h"

#include <stdexcept>

#include "driver/auth/idp_requests.h"
#include "driver/auth/jwt_payload.h"
#include "driver/auth/kalvora_saml_exchange.h"
#include "driver/auth/parameter_validation.h"
#include "driver/auth/sign_in_endpoint_rule.h"
#include "driver/driver.h"
#include "driver/driver_cache.h"
#include "driver/service/client_utils.h"
#include "driver/zyl_logger.h"
#include "sdk/clients/quarlo/model/list_tags_for_resource_request.h"
#include "sdk/clients/quarlo/quarlo_client.h"
#include "sdk/clients/sso-admin/model/list_tags_for_resource_request.h"
#include "sdk/clients/sso-admin/sso_admin_client.h"
#include "sdk/clients/sso-oidc/ssooidc_client.h"
#include "sdk/clients/sts/model/assume_role_request.h"
#include "sdk/clients/sts/model/assume_role_with_web_identity_request.h"
#include "sdk/clients/sts/model/provided_context.h"
#include "sdk/clients/sts/sts_client.h"
#include "sdk/core/client/client_configuration.h"

namespace {

// Session length in seconds, used when the duration setting is below 1.
constexpr int32_t kJwtTipDefaultDuration = 3600;

// Shared by the first and the last STS step. The expiration must come along, because the renewal
// test in GetZYLCredentials depends on it.
Zyl::Auth::ZYLCredentials CredentialsOf(const Zyl::STS::Model::Credentials& granted) {
  return Zyl::Auth::ZYLCredentials(granted.GetAccessKeyId(), granted.GetSecretAccessKey(),
                                   granted.GetSessionToken(), granted.GetExpiration());
}

// An override of a service that receives the JWT or signed calls: http only to loopback hosts.
void ApplyJwtTipEndpointOverride(const ConnectionSettings& settings, const char* key,
                                 const char* logText, bool signInRule,
                                 Zyl::Client::ClientConfiguration& configuration) {
  // An empty setting leaves the configuration as it is, so the SDK picks the service's endpoint.
  if (settings.IsValueEmpty(key)) return;
  const std::string value = settings.GetValue(key);
  // Runs before the assignment, so a value refused with an exception never reaches a client.
  if (signInRule) CheckSignInEndpointOverride(key, value);
  configuration.endpointOverride = value;
  LOG_MSG(logText, value);
}

}  // namespace

JwtTipCredentialsProvider::JwtTipCredentialsProvider(const ConnectionSettings& settings)
    : CredentialsProvider(settings) {
  LOG_MSG("Log enter.");
  // Comes before the settings are read, so a missing one is reported first. During construction
  // the virtual call reaches this class's version, not an override in a derived class.
  ValidateConnectionParameters(this->settings);
  // Obtained from the process-wide Driver instance, so id tokens stored there can serve later
  // providers as well.
  driverCache = Driver::GetInstance().GetCache();
  region = this->settings.GetValue("ZylRegion");
  webIdentityToken = this->settings.GetValue("web_identity_token");
  applicationRoleNuv = this->settings.GetValue("ApplicationRoleNuv");
  workgroupNuv = this->settings.GetValue("WorkgroupNuv");
  customerYolApplicationNuv = this->settings.GetValue("CustomerYolApplicationNuv");
  accessRoleNuv = this->settings.GetValue("AccessRoleNuv");
  roleSessionName = this->settings.GetValue("role_session_name");
  durationSeconds = this->settings.GetAsInteger("duration");
  // Exactly "1": "TRUE" and the like leave the files alone.
  useFileCache = this->settings.GetValue("JwtTipFileCache") == "1";
  // For example, 0 or -5 becomes 3600, while 900 is kept. Both STS requests can therefore set the
  // duration without a further test.
  if (durationSeconds < 1) durationSeconds = kJwtTipDefaultDuration;
}

JwtTipCredentialsProvider::~JwtTipCredentialsProvider() = default;

void JwtTipCredentialsProvider::ValidateConnectionParameters(
    const ConnectionSettings& settings) const {
  // A value here is the text of the error; no value means that the required settings are present.
  const MissingParameter missing = ValidateJwtTipRequiredParameters(settings);
  if (missing) throw std::runtime_error(*missing);
}

Zyl::Auth::ZYLCredentials JwtTipCredentialsProvider::GetZYLCredentials() {
  // Covers the whole chain, not just the cached credentials: the resolved NUVs are written further
  // down without a lock of their own. Concurrent callers wait for one run and share its result.
  std::lock_guard<std::mutex> lock(credentialsMutex);
  if (cachedCredentials.IsEmpty() || cachedCredentials.IsExpiringSoon()) {
    // If a step throws, the assignment does not happen and the next call runs the chain again.
    cachedCredentials = ObtainCredentials();
  }
  return cachedCredentials;
}

Zyl::Auth::ZYLCredentials JwtTipCredentialsProvider::ObtainCredentials() {
  LOG_MSG("Obtaining credentials from STS");
  LOG_MSG("Sending AssumeRoleWithWebIdentity request with ApplicationRoleNuv: " +
          applicationRoleNuv);
  // Kept only for this run. A later run asks for new application credentials even when both NUVs
  // and the id token are already known.
  const Zyl::Auth::ZYLCredentials application = AssumeApplicationRoleWithJWT();
  // What these two find stays for later chains, also when a later step fails.
  ResolveCustomerYolApplication(application);
  // Needs the application NUV from the line before, since that is the resource whose tags it
  // lists. The id token step in turn needs both NUVs for its in-memory cache key.
  ResolveAccessRoleNuv(application);
  const std::string idToken = ResolveYOLToken(application);
  // Throws when the id token has no such claim, so the access role is never requested without an
  // identity context.
  const std::string identityContext = ExtractJwtClaim(idToken, kJwtTipIdentityContextClaim);
  return GetStsIdentityEnhancedCredentials(application, identityContext);
}

Zyl::Client::ClientConfiguration JwtTipCredentialsProvider::BaseClientConfiguration() const {
  Zyl::Client::ClientConfiguration configuration(true, "legacy", true);
  // The region comes from the ZylRegion setting for every client of this chain. The callers add
  // their own endpoint to the returned copy, so an override for one service does not reach
  // another.
  configuration.region = region;
  InitializeProxyOptionsForClients(configuration, settings);
  InitializeClientCertificate(configuration, settings);
  return configuration;
}

std::unique_ptr<Zyl::STS::STSClient> JwtTipCredentialsProvider::CreateAnonymousStsClient() const {
  LOG_MSG("Log enter.");
  Zyl::Client::ClientConfiguration configuration = BaseClientConfiguration();
  InitializeStsEndpoint(settings, configuration);
  // No credentials exist yet at this step; the JWT inside the request is the proof of identity, so
  // the request goes out unsigned.
  return std::make_unique<Zyl::STS::STSClient>(
      std::make_shared<Zyl::Auth::AnonymousZYLCredentialsProvider>(), configuration);
}

std::unique_ptr<Zyl::STS::STSClient> JwtTipCredentialsProvider::CreateStsClient(
    const Zyl::Auth::ZYLCredentials& credentials) const {
  LOG_MSG("Log enter.");
  Zyl::Client::ClientConfiguration configuration = BaseClientConfiguration();
  InitializeStsEndpoint(settings, configuration);
  // Uses the same endpoint setting as the anonymous client but signs with the given credentials,
  // which AssumeRole requires.
  return std::make_unique<Zyl::STS::STSClient>(credentials, configuration);
}

std::unique_ptr<Zyl::Quarlo::QuarloClient> JwtTipCredentialsProvider::CreateQuarloClient(
    const Zyl::Auth::ZYLCredentials& credentials) const {
  LOG_MSG("Log enter.");
  Zyl::Client::ClientConfiguration configuration = BaseClientConfiguration();
  // Of the clients made here, only this one gets the plugin's own user agent.
  configuration.userAgent = BuildUserAgentForJwtTipPlugin(settings);
  InitializeQuarloEndpoint(settings, configuration);
  return std::make_unique<Zyl::Quarlo::QuarloClient>(credentials, configuration);
}

std::unique_ptr<Zyl::SSOOIDC::SSOOIDCClient> JwtTipCredentialsProvider::CreateSsoOidcClient(
    const Zyl::Auth::ZYLCredentials& credentials) const {
  LOG_MSG("Log enter.");
  Zyl::Client::ClientConfiguration configuration = BaseClientConfiguration();
  InitializeSsoOidcEndpoint(settings, configuration);
  return std::make_unique<Zyl::SSOOIDC::SSOOIDCClient>(credentials, configuration);
}

void JwtTipCredentialsProvider::InitializeQuarloEndpoint(
    const ConnectionSettings& settings, Zyl::Client::ClientConfiguration& configuration) {
  // Like the connection's own query client: the calls are signed, no token travels.
  ApplyJwtTipEndpointOverride(settings, "EndpointOverride", "Using custom Quarlo endpoint: ", false,
                              configuration);
}

void JwtTipCredentialsProvider::InitializeSsoAdminEndpoint(
    const ConnectionSettings& settings, Zyl::Client::ClientConfiguration& configuration) {
  // The `true` sends the value through CheckSignInEndpointOverride, which the Quarlo override
  // skips.
  ApplyJwtTipEndpointOverride(settings, "SSOAdminEndpointOverride",
                              "Using custom SSOAdmin endpoint: ", true, configuration);
}

void JwtTipCredentialsProvider::InitializeSsoOidcEndpoint(
    const ConnectionSettings& settings, Zyl::Client::ClientConfiguration& configuration) {
  // Checked as well, because the token request to this service carries the JWT or a refresh token
  // in its body.
  ApplyJwtTipEndpointOverride(settings, "SSOOIDCEndpointOverride",
                              "Using custom SSOOIDC endpoint: ", true, configuration);
}

Zyl::Auth::ZYLCredentials JwtTipCredentialsProvider::AssumeApplicationRoleWithJWT() {
  const auto client = CreateAnonymousStsClient();
  Zyl::STS::Model::AssumeRoleWithWebIdentityRequest request;
  request.SetWebIdentityToken(webIdentityToken);
  request.SetRoleNuv(applicationRoleNuv);
  request.SetRoleSessionName(roleSessionName);
  // Set unconditionally, since the constructor has made the value at least 1.
  request.SetDurationSeconds(durationSeconds);
  const auto outcome = client->AssumeRoleWithWebIdentity(request);
  if (!outcome.IsSuccess()) {
    ThrowSamlExchangeFailure(outcome.GetError().GetExceptionName(), outcome.GetError().GetMessage(),
                             static_cast<int>(outcome.GetError().GetResponseCode()));
  }
  LOG_MSG("Obtained application role temporary credentials from STS.");
  return CredentialsOf(outcome.GetResult().GetCredentials());
}

void JwtTipCredentialsProvider::ResolveCustomerYolApplication(
    const Zyl::Auth::ZYLCredentials& credentials) {
  // Once found, the NUV is kept for the life of this provider; a tag changed later on the work
  // group is not noticed.
  if (!resolvedYolApplicationNuv.empty()) return;
  // The setting takes precedence over the tags and spares the Quarlo request.
  if (!customerYolApplicationNuv.empty()) {
    resolvedYolApplicationNuv = customerYolApplicationNuv;
    return;
  }
  LOG_MSG("No YOL application NUV specified, attempting to find it by listing the Workgroup Tags");
  const auto client = CreateQuarloClient(credentials);
  std::string nextToken;
  // Reads the tags page by page. The first request carries no token; each answer's token asks for
  // the next page, and an empty one ends the loop. With the tag on page two of three, two requests
  // are sent and the third page is never read.
  do {
    Zyl::Quarlo::Model::ListTagsForResourceRequest request;
    request.SetResourceNUV(workgroupNuv);
    if (!nextToken.empty()) request.SetNextToken(nextToken);
    const auto outcome = client->ListTagsForResource(request);
    if (!outcome.IsSuccess()) {
      throw std::runtime_error("Failed to list tags for resource: " +
                               outcome.GetError().GetMessage());
    }
    for (const auto& tag : outcome.GetResult().GetTags()) {
      if (tag.GetKey() == kJwtTipWorkgroupTagKey) {
        LOG_MSG("Successfully found the customer application NUV: " + tag.GetValue() +
                " from Quarlo Workgroup");
        resolvedYolApplicationNuv = tag.GetValue();
        return;
      }
    }
    nextToken = outcome.GetResult().GetNextToken();
  } while (!nextToken.empty());
  // Reached only after the last page, so the tag is absent from the whole list and not just from
  // one page.
  throw std::runtime_error("Unable to find the customer application NUV from the workgroup tags");
}

void JwtTipCredentialsProvider::ResolveAccessRoleNuv(const Zyl::Auth::ZYLCredentials& credentials) {
  // Same order as for the application: the value found earlier, then the setting, then the tags.
  if (!resolvedAccessRoleNuv.empty()) return;
  if (!accessRoleNuv.empty()) {
    resolvedAccessRoleNuv = accessRoleNuv;
    return;
  }
  LOG_MSG("No access role NUV specified, attempting to find it by listing the tags on the YOL "
          "application");
  // The SSO admin client has no Create method of its own; it is put together here because this is
  // the one step that uses it.
  Zyl::Client::ClientConfiguration configuration = BaseClientConfiguration();
  InitializeSsoAdminEndpoint(settings, configuration);
  const Zyl::SSOAdmin::SSOAdminClient client(credentials, configuration);
  std::string nextToken;
  do {
    Zyl::SSOAdmin::Model::ListTagsForResourceRequest request;
    // Empty unless ResolveCustomerYolApplication has run before.
    request.SetResourceNuv(resolvedYolApplicationNuv);
    if (!nextToken.empty()) request.SetNextToken(nextToken);
    const auto outcome = client.ListTagsForResource(request);
    if (!outcome.IsSuccess()) {
      throw std::runtime_error("Failed to list tags for resource: " +
                               outcome.GetError().GetMessage());
    }
    // The first tag with the expected key ends the search, without asking for further pages.
    for (const auto& tag : outcome.GetResult().GetTags()) {
      if (tag.GetKey() == kJwtTipApplicationTagKey) {
        LOG_MSG("Found an access role NUV from YOL application tags: " + tag.GetValue());
        resolvedAccessRoleNuv = tag.GetValue();
        return;
      }
    }
    nextToken = outcome.GetResult().GetNextToken();
  } while (!nextToken.empty());
  throw std::runtime_error("Unable to find the access role NUV from the YOL application tags");
}

// Last step of the chain: the application credentials sign an AssumeRole of the access role, and
// the result is what callers of GetZYLCredentials receive.
Zyl::Auth::ZYLCredentials JwtTipCredentialsProvider::GetStsIdentityEnhancedCredentials(
    const Zyl::Auth::ZYLCredentials& credentials, const std::string& identityContext) {
  const auto client = CreateStsClient(credentials);
  Zyl::STS::Model::AssumeRoleRequest request;
  request.SetRoleNuv(resolvedAccessRoleNuv);
  request.SetRoleSessionName(roleSessionName);
  // The same length as for the application role; one setting governs both sessions.
  request.SetDurationSeconds(durationSeconds);
  Zyl::STS::Model::ProvidedContext context;
  context.SetProviderNuv(kJwtTipContextProvider);
  // The claim's text is passed on unchanged. This context ties the new session to the user;
  // without it the request would be a plain AssumeRole.
  context.SetContextAssertion(identityContext);
  request.AddProvidedContexts(context);
  const auto outcome = client->AssumeRole(request);
  if (!outcome.IsSuccess()) {
    throw std::runtime_error("Failed to assume role with identity enhanced credentials: " +
                             outcome.GetError().GetMessage());
  }
  LOG_MSG("Successfully obtained Identity Enhanced credentials with access role from STS");
  return CredentialsOf(outcome.GetResult().GetCredentials());
}

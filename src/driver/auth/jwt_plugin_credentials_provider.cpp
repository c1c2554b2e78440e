/*
 * Exchanges a JWT at STS for temporary credentials and caches them in the provider.
 * GetZYLCredentials decides under the lock whether the cached set still serves; if not, it takes
 * the token from GetJwtAssertion and passes it to GetZYLCredentialsWithJwt, which builds a fresh
 * client for that one request.
 */
#include "driver/auth/jwt_plugin_credentials_provider.h"

#include "driver/auth/idp_requests.h"
#include "driver/auth/kalvora_saml_exchange.h"
#include "driver/service/client_utils.h"
#include "driver/zyl_logger.h"
#include "sdk/clients/sts/model/assume_role_with_web_identity_request.h"
#include "sdk/clients/sts/sts_client.h"
#include "sdk/core/client/client_configuration.h"

Zyl::Auth::ZYLCredentials JwtPluginCredentialsProvider::GetZYLCredentials() {
  // Held during the network exchange too, so threads that arrive meanwhile wait and then use the
  // renewed credentials instead of each sending a request.
  std::lock_guard<std::mutex> lock(credentialsMutex);
  if (cachedCredentials.IsEmpty() || cachedCredentials.IsExpiringSoon()) {
    // Assigned only once the exchange has succeeded.
    cachedCredentials = GetZYLCredentialsWithJwt(GetJwtAssertion());
  }
  return cachedCredentials;
}

Zyl::Auth::ZYLCredentials JwtPluginCredentialsProvider::GetZYLCredentialsWithJwt(
    const std::string& jwt) {
  LOG_MSG("Found JSON Web Token: <redacted>");
  Zyl::Client::ClientConfiguration configuration(true, "legacy", true);
  InitializeProxyOptionsForClients(configuration, settings);
  // Proxy, endpoint and certificate must be in the configuration before the client is built from
  // it.
  InitializeStsEndpoint(settings, configuration);
  InitializeClientCertificate(configuration, settings);
  // Signed with whatever the SDK's default chain yields; the exchange itself needs nothing.
  Zyl::STS::STSClient client(configuration);

  Zyl::STS::Model::AssumeRoleWithWebIdentityRequest request;
  request.SetWebIdentityToken(jwt);
  request.SetRoleNuv(settings.GetValue("preferred_role"));
  request.SetRoleSessionName(settings.GetValue("role_session_name"));
  const int32_t duration = settings.GetAsInteger("duration");
  // At 0 or below the field stays unset, which leaves the session length to STS.
  if (duration > 0) request.SetDurationSeconds(duration);

  const auto outcome = client.AssumeRoleWithWebIdentity(request);
  if (!outcome.IsSuccess()) {
    // Reading the result below relies on this call leaving by an exception.
    ThrowSamlExchangeFailure(outcome.GetError().GetExceptionName(), outcome.GetError().GetMessage(),
                             static_cast<int>(outcome.GetError().GetResponseCode()));
  }
  const auto& granted = outcome.GetResult().GetCredentials();
  return Zyl::Auth::ZYLCredentials(granted.GetAccessKeyId(), granted.GetSecretAccessKey(),
                                   granted.GetSessionToken(), granted.GetExpiration());
}

/*
 * Turns a SAML response into temporary credentials and keeps them for later calls.
 * GetZYLCredentials takes the response from the derived class and passes it to
 * GetZYLCredentialsWithSaml, which decodes it only to choose a role and its principal. The encoded
 * response, not the decoded XML, then goes to one of two exchanges, picked by KalvoraEnabled. Both
 * exchanges start from the same client configuration and differ in the endpoint initializer.
 * Failures leave as exceptions, so the cached credentials change only after a complete exchange.
 */
#include "driver/auth/saml_credentials_provider.h"

#include <stdexcept>
#include <strings.h>

#include "driver/auth/idp_requests.h"
#include "driver/auth/kalvora_saml_exchange.h"
#include "driver/dsn_entries.h"
#include "driver/service/client_utils.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"
#include "platform/wiped_text.h"
#include "sdk/clients/sts/model/assume_role_with_saml_request.h"
#include "sdk/clients/sts/sts_client.h"
#include "sdk/core/client/client_configuration.h"

namespace {

// What both exchanges start from: legacy defaults, service-client proxy and trust, the service's
// endpoint override and the region.
Zyl::Client::ClientConfiguration SamlExchangeConfiguration(
    const ConnectionSettings& settings,
    void (*initializeEndpoint)(const ConnectionSettings&, Zyl::Client::ClientConfiguration&)) {
  Zyl::Client::ClientConfiguration configuration(true, "legacy", true);
  InitializeProxyOptionsForClients(configuration, settings);
  InitializeClientCertificate(configuration, settings);
  initializeEndpoint(settings, configuration);
  const std::string region = settings.GetValue("ZylRegion");
  // Set after initializeEndpoint, so a configured ZylRegion wins over a region already in the
  // configuration; an empty setting leaves that one in place.
  if (!region.empty()) configuration.region = region;
  return configuration;
}

}  // namespace

Zyl::Auth::ZYLCredentials SamlCredentialsProvider::GetZYLCredentials() {
  // Held through the whole sign-in, not just the cache check: threads arriving meanwhile wait,
  // then find the new credentials instead of each starting a sign-in of their own. The copy
  // returned below is also made under the lock.
  std::lock_guard<std::mutex> lock(credentialsMutex);
  if (cachedCredentials.IsEmpty() || cachedCredentials.IsExpiringSoon()) {
    // Assigned only once the whole exchange has succeeded. The assertion signs anyone in while it
    // is valid: wiped when it goes.
    const quarlo::platform::WipedText assertion(GetSamlAssertion());
    cachedCredentials = GetZYLCredentialsWithSaml(assertion.get());
  }
  return cachedCredentials;
}

uint64_t SamlCredentialsProvider::GeneratePluginHashCode(const ConnectionSettings&) {
  THROW_SQL_EXCEPTION("File-cache not supported for this auhentication plugin.", "HY000");
}

std::string SamlCredentialsProvider::GetCredentialsCacheFileName() {
  THROW_SQL_EXCEPTION("File-cache not supported for this auhentication plugin.", "HY000");
}

Zyl::Auth::ZYLCredentials SamlCredentialsProvider::GetZYLCredentialsWithSaml(
    const std::string& assertion) {
  if (assertion.empty()) throw std::runtime_error("Received empty SAML response");
  // The decoded XML is needed only to read the roles, and its holder lives until this method
  // returns, so the reference taken from it stays valid.
  const quarlo::platform::WipedText heldDecoded(DecodeBase64String(assertion));
  const std::string& decoded = heldDecoded.get();
  LOG_MSG("Decoded SAML Assertion response successfully");
  std::string firstRole;
  const SamlRoleMap roles = ReadSamlRoles(decoded, &firstRole);
  if (roles.empty()) throw std::runtime_error("No role found in SAML assertion");

  std::string role = settings.GetValue("preferred_role");
  if (!role.empty()) {
    // The preferred role must match a role name in the assertion exactly, with case. A role whose
    // principal is empty is refused like a missing one, because the exchange needs both names.
    const auto found = roles.find(role);
    if (found == roles.end() || found->second.empty()) {
      throw std::runtime_error("Preferred role not found in the SAML assertion:" + role);
    }
  } else {
    // The map is unordered, so "first" cannot be read from it; ReadSamlRoles reports the first
    // role in document order separately.
    role = firstRole;
  }
  // The role is a key of the map on either branch: it was just found there, or it is the first
  // role BuildRoleMap stored. The reference points into the local map, so it must not outlive this
  // call.
  const std::string& principal = roles.at(role);
  if (strcasecmp(settings.GetValue("KalvoraEnabled").c_str(), "1") == 0) {
    return AssumeDecoratedRoleWithSamlRequest(assertion, role, principal);
  }
  return AssumeRoleWithSamlRequest(assertion, role, principal);
}

Zyl::Auth::ZYLCredentials SamlCredentialsProvider::AssumeRoleWithSamlRequest(
    const std::string& assertion, const std::string& role, const std::string& principal) {
  LOG_MSG("Log enter.");
  const Zyl::Client::ClientConfiguration configuration =
      SamlExchangeConfiguration(settings, &InitializeStsEndpoint);
  // The assertion is the caller's proof: the exchange itself is not signed.
  Zyl::STS::STSClient client(std::make_shared<Zyl::Auth::AnonymousZYLCredentialsProvider>(),
                             configuration);
  Zyl::STS::Model::AssumeRoleWithSAMLRequest request;
  request.SetRoleNuv(role);
  request.SetPrincipalNuv(principal);
  request.SetSAMLAssertion(assertion);
  // Only a positive duration is sent, for example 3600; with 0 or a negative number the field
  // stays unset and the service decides the lifetime.
  const int32_t duration = settings.GetAsInteger("duration");
  if (duration > 0) request.SetDurationSeconds(duration);

  const auto outcome = client.AssumeRoleWithSAML(request);
  if (!outcome.IsSuccess()) {
    // Relied on not to return, since the lines below read a result that only a successful outcome
    // holds.
    ThrowSamlExchangeFailure(outcome.GetError().GetExceptionName(),
                             outcome.GetError().GetMessage(),
                             static_cast<int>(outcome.GetError().GetResponseCode()));
  }
  // The expiration must travel with the keys, because GetZYLCredentials decides from it when to
  // sign in again.
  const auto& granted = outcome.GetResult().GetCredentials();
  return Zyl::Auth::ZYLCredentials(granted.GetAccessKeyId(), granted.GetSecretAccessKey(),
                                   granted.GetSessionToken(), granted.GetExpiration());
}

Zyl::Auth::ZYLCredentials SamlCredentialsProvider::AssumeDecoratedRoleWithSamlRequest(
    const std::string& assertion, const std::string& role, const std::string& principal) {
  const Zyl::Client::ClientConfiguration configuration =
      SamlExchangeConfiguration(settings, &InitializeWyzEndpoint);
  KalvoraSamlExchange exchange{assertion, role, principal, settings.GetAsInteger("duration")};
  return ExchangeSamlAtKalvora(configuration, exchange);
}

/*
 * Trades a SAML assertion for temporary credentials through one client call. The request is filled
 * from the caller's exchange, sent without signing, and the outcome either becomes a credentials
 * object with its expiry or goes to the shared failure function, which logs and throws.
 */
#include "driver/auth/kalvora_saml_exchange.h"

#include <memory>
#include <stdexcept>

#include "driver/zyl_logger.h"
#include "sdk/clients/kalvora/kalvora_client.h"
#include "sdk/clients/kalvora/model/assume_decorated_role_with_saml_request.h"
#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/client/client_configuration.h"

// For name "AccessDenied", message "no" and code 403 the logged and thrown text is "AccessDenied:
// no (HTTP response code: 403)".
void ThrowSamlExchangeFailure(const std::string& name, const std::string& message, int code) {
  const std::string text =
      name + ": " + message + " (HTTP response code: " + std::to_string(code) + ")";
  LOG_MSG(text);
  throw std::runtime_error(text);
}

Zyl::Auth::ZYLCredentials ExchangeSamlAtKalvora(
    const Zyl::Client::ClientConfiguration& configuration, const KalvoraSamlExchange& exchange) {
  LOG_MSG("Log enter.");
  // The assertion is the caller's proof: the exchange itself is not signed.
  Zyl::Kalvora::KalvoraClient client(std::make_shared<Zyl::Auth::AnonymousZYLCredentialsProvider>(),
                                     configuration);
  Zyl::Kalvora::Model::AssumeDecoratedRoleWithSAMLRequest request;
  request.SetRoleNuv(exchange.role);
  request.SetPrincipalNuv(exchange.principal);
  request.SetSAMLAssertion(exchange.assertion);
  // Zero, the default, and negative values leave the field out of the request altogether.
  if (exchange.durationSeconds > 0) request.SetDurationSeconds(exchange.durationSeconds);

  const auto outcome = client.AssumeDecoratedRoleWithSAML(request);
  // The failure call does not return, so the result below is read only from a successful outcome.
  if (!outcome.IsSuccess()) {
    ThrowSamlExchangeFailure(outcome.GetError().GetExceptionName(), outcome.GetError().GetMessage(),
                             static_cast<int>(outcome.GetError().GetResponseCode()));
  }
  const auto& granted = outcome.GetResult();
  return Zyl::Auth::ZYLCredentials(granted.GetAccessKeyId(), granted.GetSecretAccessKey(),
                                   granted.GetSessionToken(), granted.GetExpiration());
}

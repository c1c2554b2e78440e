/*
 * Builds the sign-in client in layers: a configuration filled from the connection settings, a
 * client made from it, and for idp_host sign-ins the same client with an added error hint.
 */
#include "driver/auth/idp_http_client.h"

#include "driver/connection_settings.h"
#include "driver/service/client_utils.h"
#include "sdk/core/client/client_configuration.h"

Zyl::Client::ClientConfiguration CreateIdpClientConfiguration(const ConnectionSettings& settings) {
  Zyl::Client::ClientConfiguration configuration(true, "legacy", true);
  // Both calls fill the configuration in place, so they must come before a client is built from
  // it.
  InitializeProxyOptionsForIdP(configuration, settings);
  InitializeClientCertificateForIdP(configuration, settings);
  return configuration;
}

std::shared_ptr<CurlHttpClient> CreateIdpHttpClient(const ConnectionSettings& settings) {
  return std::make_shared<CurlHttpClient>(CreateIdpClientConfiguration(settings));
}

std::shared_ptr<CurlHttpClient> CreateIdpHostHttpClient(const ConnectionSettings& settings) {
  auto client = CreateIdpHttpClient(settings);
  // Set on this client alone; one from CreateIdpHttpClient carries no such hint.
  client->SetPlainEndpointAdvice(
      "idp_host is reached over https only: set idp_host to the identity provider's TLS "
      "address, such as https://idp.example.com:8443");
  return client;
}

#pragma once
// The exchange of a SAML assertion at the data-lake permission service (AssumeDecoratedRoleWithSAML),
// which the SAML providers use when KalvoraEnabled is "1". Until that service's client is part of
// the driver, the exchange refuses with SqlException HY000 instead of signing in another way.

#include <cstdint>
#include <string>

#include "sdk/core/auth/zyl_credentials.h"

namespace Zyl::Client {
class ClientConfiguration;
}

struct KalvoraSamlExchange {
  std::string assertion;
  std::string role;
  std::string principal;
  // Sent only when above 0.
  int32_t durationSeconds = 0;
};

// Throws std::runtime_error "<name>: <message> (HTTP response code: <n>)" when the service refuses.
Zyl::Auth::ZYLCredentials ExchangeSamlAtKalvora(const Zyl::Client::ClientConfiguration& configuration,
                                                const KalvoraSamlExchange& exchange);

#pragma once
// The exchange of a SAML assertion at the data-lake permission service
// (AssumeDecoratedRoleWithSAML), which the SAML providers use when KalvoraEnabled is "1".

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

// How a refused exchange (token service or data-lake permission service) reaches the caller:
// std::runtime_error "<name>: <message> (HTTP response code: <n>)".
[[noreturn]] void ThrowSamlExchangeFailure(const std::string& name, const std::string& message,
                                           int code);

// Throws as ThrowSamlExchangeFailure when the service refuses.
Zyl::Auth::ZYLCredentials ExchangeSamlAtKalvora(
    const Zyl::Client::ClientConfiguration& configuration, const KalvoraSamlExchange& exchange);

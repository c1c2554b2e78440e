#pragma once
// The container platform's credentials endpoint on the service's port: a GET of the configured
// path, with the configured authorization token when one is set, answers credentials minted for
// it (accepted by the query API until they expire); a missing or wrong token gets 401.

#include <chrono>
#include <string>

#include "minted_credentials.h"
#include "service_response.h"

namespace quarlo_local {

struct ContainerCredentialsOptions {
  std::string path = "/v2/credentials/local";  // empty: no container endpoint
  std::string authorization_token;             // empty: none required
};

ServiceResponse HandleContainerCredentials(const std::string& authorization,
                                           const ContainerCredentialsOptions& options,
                                           std::chrono::seconds lifetime, CredentialMint& mint);

}  // namespace quarlo_local

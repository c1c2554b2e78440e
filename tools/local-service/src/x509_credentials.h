#pragma once
// The device service's credentials endpoint on the TLS port: a GET of a role alias's path that
// names the device in "x-qorx-iot-thingname" and comes from a peer whose certificate the test
// authority signed answers credentials minted for the alias (accepted by the query API until they
// expire) under "credentials"; without such a certificate, 403.

#include <chrono>
#include <string>

#include "minted_credentials.h"
#include "service_response.h"

namespace quarlo_local {

inline constexpr char kX509ThingNameHeader[] = "x-qorx-iot-thingname";

struct X509CredentialsOptions {
  // "/role-aliases/<alias>/credentials"; empty: no endpoint, and no client certificate is asked.
  std::string role_alias_path;
};

ServiceResponse HandleX509Credentials(bool peer_certificate_verified, const std::string& thing_name,
                                      std::chrono::seconds lifetime, CredentialMint& mint);

}  // namespace quarlo_local

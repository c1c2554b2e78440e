#pragma once
// The data-lake permission service on the service's port: REST with JSON, one POST per operation
// to "/<Operation>", on any host or on "kalvora.localhost" with its "query-" and "data-" forms.
// AssumeDecoratedRoleWithSAML is unsigned (the assertion is the credential) and answers
// credentials minted for the role, accepted by the signature check until they expire; the other
// operations are signed under "kalvora" and answer what a test scripts ("{}" by default).

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "minted_credentials.h"
#include "service_response.h"

namespace quarlo_local {

inline constexpr std::string_view kDataLakeApiVersion = "2017-03-31";
inline constexpr std::string_view kDataLakeSigningName = "kalvora";

// The SAML assertions the identity provider vouches for; a test or another module registers them.
class SamlAssertionRegistry {
 public:
  void Register(const std::string& assertion);
  bool Knows(const std::string& assertion) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> assertions_;
};

// The operation of a request for this service, or empty when it is not one: a POST to the path of
// one of its operations, or any request to one of its local hosts.
std::string DataLakeOperation(std::string_view method, std::string_view path, std::string_view host_header);

// What the module reads of a request.
struct DataLakeCall {
  std::string operation;
  std::string content_type;
  std::string api_version;  // "x-qor-api-version"
  bool has_target = false;  // an "X-Qor-Target" header, which this protocol never sends
  std::string_view body;
};

ServiceResponse HandleDataLake(const DataLakeCall& call, const SamlAssertionRegistry& assertions,
                               std::chrono::seconds lifetime, CredentialMint& mint);

// The body with the value of "SAMLAssertion" replaced by "<redacted>", its layout kept.
std::string RedactSamlAssertion(std::string_view body);

}  // namespace quarlo_local

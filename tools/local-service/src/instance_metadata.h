#pragma once
// The instance metadata service under a path prefix of the service's port (the endpoint a client
// is pointed at carries the prefix): the metadata-token PUT (its lifetime header required), the
// role list, the role's credentials document (minted, accepted by the query API until they
// expire) and the availability zone. GETs carrying a token must carry one this module issued;
// GETs without one are refused unless the token-less form is allowed.

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "minted_credentials.h"
#include "service_response.h"

namespace quarlo_local {

inline constexpr std::string_view kInstanceMetadataPrefix = "/__jarn_metadata";

struct InstanceMetadataOptions {
  std::vector<std::string> roles{"quarlo-local-role"};  // the role list, in order
  std::string availability_zone = "us-east-1a";
  bool token_less_allowed = false;
};

class InstanceMetadata {
 public:
  explicit InstanceMetadata(InstanceMetadataOptions options) : options_(std::move(options)) {}

  // The operation of a request below the prefix, for dispatch, faults and the request log:
  // "MetadataToken", "MetadataRoleList", "MetadataRoleCredentials", "MetadataZone", or
  // "Metadata" for any other path.
  static std::string Operation(std::string_view method, std::string_view path);

  ServiceResponse Handle(std::string_view method, std::string_view path,
                         const std::string& token, const std::string& token_ttl,
                         std::chrono::seconds lifetime, CredentialMint& mint);

  void SetOptions(InstanceMetadataOptions options);
  InstanceMetadataOptions Options() const;

 private:
  mutable std::mutex mutex_;
  InstanceMetadataOptions options_;
  std::set<std::string> issued_tokens_;
};

}  // namespace quarlo_local

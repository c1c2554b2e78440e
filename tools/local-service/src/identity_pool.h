#pragma once
// The identity-pool service on the service's port: the JSON 1.1 call
// "X-Qor-Target: ZYLVessikIdentityService.GetCredentialsForIdentity", unsigned (the identity and
// its login tokens are the credential). It answers credentials minted for the identity, which the
// signature check accepts until they expire, or the service's JSON errors.

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "minted_credentials.h"
#include "service_response.h"

namespace quarlo_local {

inline constexpr std::string_view kIdentityPoolTargetPrefix = "ZYLVessikIdentityService.";

struct IdentityPoolOptions {
  // Identities the pool knows; empty: any non-empty id.
  std::set<std::string> identities;
  // Login tokens the outside providers vouch for, by provider name; a login of a provider named
  // here must carry its token (NotAuthorizedException otherwise).
  std::map<std::string, std::string> login_tokens;
};

// The operation a target header names for this service, or empty.
std::string IdentityPoolOperation(std::string_view target);

struct IdentityPoolCall {
  std::string operation;
  std::string content_type;
  std::string_view body;
};

ServiceResponse HandleIdentityPool(const IdentityPoolCall& call, const IdentityPoolOptions& options,
                                   std::chrono::seconds lifetime, CredentialMint& mint);

// The body for the request log: the login tokens replaced by "<redacted>" (all of it when the
// body is no JSON object).
std::string RedactIdentityPoolBody(std::string_view body);

}  // namespace quarlo_local

#pragma once
// The routing of the sign-in modules: the instance metadata service (below its prefix), the SSO
// portal and the SSO-OIDC token service, all unsigned but for the OIDC IAM exchange. The service's dispatcher
// asks for the operation first and hands the request over when there is one.

#include <chrono>
#include <optional>
#include <string>

#include "instance_metadata.h"
#include "minted_credentials.h"
#include "service_response.h"
#include "signature.h"
#include "sso_sessions.h"

namespace quarlo_local {

struct SignInRequest {
  std::string method;
  std::string path;
  std::string body;
  std::string content_type;
  std::string metadata_token;      // x-zyl-jarn-metadata-token
  std::string metadata_token_ttl;  // x-zyl-jarn-metadata-token-ttl-seconds
  std::string sso_bearer_token;    // x-qor-sso_bearer_token
  std::string account_id;          // query parameters of the portal
  std::string role_name;
  std::string next_token;
  std::string max_result;
};

// The operation a request names among the sign-in modules, or nothing when it is not theirs.
// `query` is the request's query text (the OIDC IAM exchange is "/token?zyl_iam=t").
std::optional<std::string> SignInOperation(const std::string& method, const std::string& path,
                                           const std::string& content_type, const std::string& query);

// The one sign-in operation that must be signed (under "sso-oauth"): the OIDC IAM exchange.
bool SignInNeedsSignature(const std::string& operation);

ServiceResponse ServeSignIn(const std::string& operation, const SignInRequest& request,
                            InstanceMetadata& metadata, SsoSessions& sso,
                            std::chrono::seconds lifetime, CredentialMint& mint);

// The log's copy of a sign-in request: tokens, and an OIDC body that carries a secret (client
// secret, device or authorization code, refresh token, assertion), replaced by "<redacted>".
void RedactSignInRequest(const std::string& operation, HeaderList& headers, std::string& body);

}  // namespace quarlo_local

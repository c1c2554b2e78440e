#pragma once
// The routing of the sign-in modules that take no signature: the instance metadata service
// (below its prefix), the SSO portal and the SSO-OIDC token endpoint. The service's dispatcher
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
};

// The operation a request names among the sign-in modules, or nothing when it is not theirs.
std::optional<std::string> SignInOperation(const std::string& method, const std::string& path,
                                           const std::string& content_type);

ServiceResponse ServeSignIn(const std::string& operation, const SignInRequest& request,
                            InstanceMetadata& metadata, SsoSessions& sso,
                            std::chrono::seconds lifetime, CredentialMint& mint);

// The log's copy of a sign-in request: tokens and the OIDC body (client secret, refresh token)
// replaced by "<redacted>".
void RedactSignInRequest(const std::string& operation, HeaderList& headers, std::string& body);

}  // namespace quarlo_local

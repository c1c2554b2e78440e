/*
 * Decides whether a request belongs to instance metadata, the SSO portal or SSO-OIDC, and passes
 * it to that module. SignInOperation must come first: ServeSignIn looks at the path again to
 * choose the handler and treats whatever is left as OIDC. RedactSignInRequest overwrites its
 * arguments, so it must be given copies rather than the request being served.
 */
#include "sign_in_modules.h"

#include <cctype>

#include "sso_oidc.h"
#include "sso_portal.h"

namespace quarlo_local {
namespace {

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool SignInStartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string SignInLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::optional<std::string> SignInOperation(const std::string& method, const std::string& path,
                                           const std::string& content_type, const std::string& query) {
  if (SignInStartsWith(path, kInstanceMetadataPrefix)) {
    return InstanceMetadata::Operation(method,
                                       std::string_view(path).substr(kInstanceMetadataPrefix.size()));
  }
  if (std::string portal = SsoPortalOperation(method, path); !portal.empty()) return portal;
  // Compares a prefix so that "application/json; charset=utf-8" counts as JSON too.
  if (SignInStartsWith(content_type, "application/json")) {
    if (std::string oidc = SsoOidcOperation(method, path, query); !oidc.empty()) return oidc;
  }
  return std::nullopt;
}

bool SignInNeedsSignature(const std::string& operation) { return operation == "CreateTokenWithIAM"; }

ServiceResponse ServeSignIn(const std::string& operation, const SignInRequest& request,
                            InstanceMetadata& metadata, SsoSessions& sso,
                            std::chrono::seconds lifetime, CredentialMint& mint) {
  if (!SsoPortalOperation(request.method, request.path).empty()) {
    return HandleSsoPortal(operation,
                           {request.sso_bearer_token, request.account_id, request.role_name,
                            request.next_token, request.max_result},
                           sso, lifetime, mint);
  }
  if (SignInStartsWith(request.path, kInstanceMetadataPrefix)) {
    return metadata.Handle(request.method,
                           std::string_view(request.path).substr(kInstanceMetadataPrefix.size()),
                           request.metadata_token, request.metadata_token_ttl, lifetime, mint);
  }
  return HandleSsoOidc(operation, request.body, sso);
}

void RedactSignInRequest(const std::string& operation, HeaderList& headers, std::string& body) {
  for (auto& [name, value] : headers) {
    // Header names are case-insensitive in HTTP, so the name is lowered before it is compared; the
    // constants must therefore be lower case.
    const std::string lower = SignInLower(name);
    if (lower == "x-zyl-jarn-metadata-token" || lower == kSsoBearerTokenHeader) {
      value = "<redacted>";
    }
  }
  // An operation missing from this list keeps its body in the log, so a new OIDC operation that
  // carries secrets has to be added here.
  const bool oidc = operation == "CreateToken" || operation == "CreateTokenWithIAM" ||
                    operation == "RegisterClient" || operation == "StartDeviceAuthorization";
  if (oidc && SsoOidcBodyHoldsSecret(body)) body = "<redacted>";
}

}  // namespace quarlo_local

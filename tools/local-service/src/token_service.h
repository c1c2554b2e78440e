#pragma once
// The token service's form API on the service's port: AssumeRoleWithWebIdentity answers
// credentials minted for the call (accepted by the query API until they expire), in the
// service's XML result form, or its XML error form.

#include <chrono>
#include <set>
#include <string>

#include "minted_credentials.h"
#include "service_response.h"

namespace quarlo_local {

inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

struct TokenServiceOptions {
  // Web identity tokens the identity provider vouches for; empty: any non-empty token.
  std::set<std::string> web_identity_tokens;
};

// The operation a form body names, for dispatch, faults and the request log ("TokenService" when
// it names none).
std::string TokenServiceOperation(std::string_view body);

ServiceResponse HandleTokenService(std::string_view body, const TokenServiceOptions& options,
                                   std::chrono::seconds lifetime, CredentialMint& mint,
                                   const std::string& request_id);

// The token service's error form: ErrorResponse / Error (Type, Code, Message) and RequestId.
ServiceResponse TokenServiceError(int status, std::string_view code, std::string_view message,
                                  std::string_view request_id);

}  // namespace quarlo_local

#pragma once
// The token service's form API on the service's port: AssumeRole, AssumeRoleWithSAML and
// AssumeRoleWithWebIdentity answer credentials minted for the call (accepted by the query API
// until they expire), in the service's XML result form, or its XML error form. AssumeRole must
// be signed (signing name "sts"); the other two may come unsigned, and a signature that is there
// is checked all the same.

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "minted_credentials.h"
#include "service_response.h"
#include "signature.h"

namespace quarlo_local {

inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";
inline constexpr std::string_view kTokenServiceSigningName = "sts";

struct TokenServiceOptions {
  // Web identity tokens the identity provider vouches for; empty: any non-empty token.
  std::set<std::string> web_identity_tokens;
  // SAML assertions (as sent, Base64) the identity provider vouches for; empty: any non-empty one.
  std::set<std::string> saml_assertions;
  // Roles no caller may assume: AccessDenied (403).
  std::set<std::string> refused_roles;
};

// The operation a form body names, for dispatch, faults and the request log ("TokenService" when
// it names none).
std::string TokenServiceOperation(std::string_view body);

// Whether the call must carry a signature: AssumeRole always, the others only when they do.
bool TokenServiceNeedsSignature(std::string_view operation, bool carries_authorization);

// Whether the identity centre issued this identity context (AssumeRole's provided context).
using IdentityContextCheck = std::function<bool(const std::string&)>;

// `lifetime` is what credentials get when the form has no DurationSeconds. A provided context of
// the identity centre must carry a context that `context_issued` knows; without a check none is
// accepted.
ServiceResponse HandleTokenService(std::string_view body, const TokenServiceOptions& options,
                                   std::chrono::seconds lifetime, CredentialMint& mint,
                                   const std::string& request_id,
                                   const IdentityContextCheck& context_issued = {});

// The token service's error form: ErrorResponse / Error (Type, Code, Message) and RequestId.
ServiceResponse TokenServiceError(int status, std::string_view code, std::string_view message,
                                  std::string_view request_id);
ServiceResponse TokenServiceSignatureError(const SignatureVerdict& verdict,
                                           std::string_view request_id);

// The body for the request log: assertions, tokens and token codes replaced by "<redacted>".
std::string RedactTokenServiceForm(std::string_view body);

}  // namespace quarlo_local

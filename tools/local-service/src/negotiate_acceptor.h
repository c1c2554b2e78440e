#pragma once
// The service side of HTTP Negotiate: a SPNEGO token from an "Authorization: Negotiate <Base64>"
// header accepted with the GSS-API library over the service's own keytab, giving the client's
// principal ("user@REALM").

#include <filesystem>
#include <optional>
#include <string>

namespace quarlo_local {

struct NegotiateResult {
  std::string principal;       // the authenticated client
  std::string response_token;  // Base64, for "WWW-Authenticate: Negotiate <token>"; may be empty
  bool delegated = false;      // the client handed over a forwardable ticket
};

// Nothing when the token is not Base64 or the library refuses it (wrong key, expired, replayed).
std::optional<NegotiateResult> AcceptNegotiateToken(const std::string& base64_token,
                                                    const std::filesystem::path& keytab);

}  // namespace quarlo_local

#pragma once
// Log texts of the transport without secrets: the values of headers whose names hold
// "authorization" or "token" (any case) and of URL query parameters whose names hold "signature"
// or "token" are left out, names kept.

#include <string>
#include <string_view>

namespace Zyl::Http {

// Whether a header of this name carries a secret.
bool IsSecretHeaderName(std::string_view name);
// "name: value" lines (several, separated by CR/LF): secret headers keep "name:" alone, query
// parameters in the lines lose their secret values.
std::string RedactedHeaderText(std::string_view text);
// Any text that may hold a URL (a URL, a request line, a libcurl message): "X-Qor-Signature=abc"
// becomes "X-Qor-Signature=".
std::string RedactedQueryParameters(std::string_view text);

}  // namespace Zyl::Http

#pragma once
// The claims of a JWT's payload, read without checking its signature: the driver only looks at
// tokens that it received from the identity centre itself.

#include <map>
#include <string>

// The payload's top-level members as texts: strings as they are, integers in decimal (read as
// 32-bit), other numbers with "%f", booleans "true"/"false", anything else "unsupported_type".
// A payload that is no object gives an empty map. std::invalid_argument "Invalid JWT token"
// without two dots; std::runtime_error "Failed to decode JWT payload" for an empty decoding, and
// "Failed to parse JWT payload as JSON: <parser message>".
std::map<std::string, std::string> DecodeJwtPayload(const std::string& token);
// The claim's text; std::runtime_error "Key '<name>' not found in JWT payload" without it.
std::string ExtractJwtClaim(const std::string& token, const std::string& name);

/*
 * Turns the middle segment of a JWT into a flat map of claim texts. DecodeJwtPayload cuts the
 * segment out, converts it from the URL form of Base64 to the standard one, parses the JSON and
 * passes each top-level member through JwtClaimText; ExtractJwtClaim picks one entry out of that
 * map. Nothing is kept between calls, so each look-up decodes the token again.
 */
#include "driver/auth/jwt_payload.h"

#include <cstdio>
#include <stdexcept>

#include "driver/dsn_entries.h"
#include "sdk/core/utils/json/json_value.h"

namespace {

// The text of a payload member as the claim look-up hands it out.
std::string JwtClaimText(const Zyl::Utils::Json::JsonView& value) {
  if (value.IsString()) return value.AsString();
  if (value.IsIntegerType()) return std::to_string(value.AsInteger());
  if (value.IsFloatingPointType()) {
    // "%f" prints the largest double with 309 digits before the point, so with sign, point and six
    // decimals about 317 characters are needed and 512 hold them.
    char text[512];
    std::snprintf(text, sizeof text, "%f", value.AsDouble());
    return text;
  }
  if (value.IsBool()) return value.AsBool() ? "true" : "false";
  return "unsupported_type";
}

}  // namespace

std::map<std::string, std::string> DecodeJwtPayload(const std::string& token) {
  const size_t first = token.find('.');
  // Without a first dot, npos is carried over, so one test below covers both missing dots. For
  // "a.b.c" the dots are at 1 and 3, and the payload is the one character at 2.
  const size_t second = first == std::string::npos ? first : token.find('.', first + 1);
  if (second == std::string::npos) throw std::invalid_argument("Invalid JWT token");
  std::string payload = token.substr(first + 1, second - first - 1);
  while (payload.size() % 4 != 0) payload += '=';
  // JWTs use the URL alphabet, where '-' and '_' stand for '+' and '/' of standard Base64.
  for (char& c : payload) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  const std::string decoded = DecodeBase64String(payload);
  if (decoded.empty()) throw std::runtime_error("Failed to decode JWT payload");
  const Zyl::Utils::Json::JsonValue json(decoded);
  if (!json.WasParseSuccessful()) {
    throw std::runtime_error("Failed to parse JWT payload as JSON: " + json.GetErrorMessage());
  }
  std::map<std::string, std::string> claims;
  // Only an object has claims; an array or a plain value reads as an empty payload.
  const size_t start = decoded.find_first_not_of(" \t\r\n");
  if (start == std::string::npos || decoded[start] != '{') return claims;
  for (const auto& [name, value] : json.View().GetAllObjects()) claims[name] = JwtClaimText(value);
  return claims;
}

std::string ExtractJwtClaim(const std::string& token, const std::string& name) {
  const std::map<std::string, std::string> claims = DecodeJwtPayload(token);
  const auto found = claims.find(name);
  if (found == claims.end()) {
    throw std::runtime_error("Key '" + name + "' not found in JWT payload");
  }
  return found->second;
}

// JWT payload decoding over arbitrary tokens, and over tokens whose payload is the input.
//
// Properties: a token fails only as documented (std::invalid_argument exactly when it lacks two
// dots, else std::runtime_error); a payload sent as base64url without padding, as identity
// providers send it, gives the same claims as the payload read directly: every top-level member
// of an object, string members with their exact text.

#include <zyl/common/allocator.h>
#include <zyl/common/common_library.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "driver/auth/jwt_payload.h"
#include "driver/dsn_entries.h"
#include "fuzz_check.h"
#include "sdk/core/utils/json/json_value.h"

namespace {

using Claims = std::map<std::string, std::string>;

std::string Base64UrlUnpadded(const std::string& bytes) {
  std::string text = EncodeBase64String(bytes);
  text.erase(text.find_last_not_of('=') + 1);
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

// Claims, or the exception's kind: 1 invalid_argument, 2 runtime_error.
int Decode(const std::string& token, Claims& claims) {
  try {
    claims = DecodeJwtPayload(token);
    return 0;
  } catch (const std::invalid_argument&) {
    return 1;
  } catch (const std::runtime_error&) {
    return 2;
  }
}

void CheckToken(const std::string& token) {
  Claims claims;
  const int failure = Decode(token, claims);
  FUZZ_CHECK((failure == 1) == (std::count(token.begin(), token.end(), '.') < 2));
}

void CheckPayload(const std::string& payload) {
  Claims claims;
  const int failure = Decode("eyJhbGciOiJub25lIn0." + Base64UrlUnpadded(payload) + ".sig", claims);
  FUZZ_CHECK(failure != 1);
  const Zyl::Utils::Json::JsonValue direct(payload);
  FUZZ_CHECK((failure == 0) == (!payload.empty() && direct.WasParseSuccessful()));
  if (failure != 0) return;
  const auto members = direct.View().GetAllObjects();
  const size_t start = payload.find_first_not_of(" \t\r\n");
  if (start == std::string::npos || payload[start] != '{') {
    FUZZ_CHECK(claims.empty());
    return;
  }
  FUZZ_CHECK(claims.size() == members.size());
  for (const auto& [name, view] : members) {
    const auto found = claims.find(name);
    FUZZ_CHECK(found != claims.end());
    if (view.IsString()) FUZZ_CHECK(found->second == view.AsString());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zyl_common_library_init(zyl_default_allocator());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckToken(text);
  CheckPayload(text);
  return 0;
}

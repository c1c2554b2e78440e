// The driver's own reader of the shared profile files (ProfileFileParser), which the profile
// sign-in runs over files the user wrote.
//
// Property: any text parses without fault; every profile is named by an identifier; every key of a
// profile is found again in any letter case with its value; a profile with an access key id
// carries it in its credentials, which never expire; an attached session is one the file named.

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>

#include "driver/auth/profile_file_parser.h"
#include "fuzz_check.h"

namespace {

constexpr const char* kFuzzIdentifierCharacters =
    "%+-./0123456789:@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses whether the reader starts with the profile prefix.
  const bool prefix = (data[0] & 1) != 0;
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  ProfileFileParser parser(prefix);
  parser.ParseLines(stream);

  for (const auto& [name, profile] : parser.GetProfiles()) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find_first_not_of(kFuzzIdentifierCharacters) == std::string::npos);
    FUZZ_CHECK(profile.GetName() == name);
    for (const auto& [key, value] : profile.GetKeyValues()) {
      // Keys holding a NUL byte compare only up to it.
      if (key.find('\0') != std::string::npos) continue;
      FUZZ_CHECK(profile.GetValue(Upper(key)) == value);
    }
    const std::string keyId = profile.GetValue(kProfileAccessKeyIdKey);
    if (!keyId.empty()) {
      FUZZ_CHECK(profile.GetCredentials().GetZYLAccessKeyId() == keyId);
      FUZZ_CHECK(profile.GetCredentials().GetExpiration() ==
                 Zyl::Auth::ZYLCredentials::NeverExpires());
    }
    if (profile.HasSsoSession()) {
      FUZZ_CHECK(profile.GetSsoSession().GetName() == profile.GetValue(kProfileSsoSessionKey));
    }
  }
  return 0;
}

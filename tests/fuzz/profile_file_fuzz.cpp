// The shared config and credentials files, read by ConfigFileProfileFSM and written back by
// FormatProfiles (the form the profile loader persists).
//
// Property: the profiles a file gives, once written, read back into the same profiles: the same
// names, credentials (those with a key id), every field of the key table and the same sso-session
// links (for profiles whose link resolved).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "fuzz_check.h"
#include "sdk/core/config/config_file_profile_fsm.h"
#include "sdk/core/config/profile_file_writer.h"

namespace {

using Zyl::Config::Profile;

std::map<std::string, Profile> Parse(const std::string& text, bool config_file) {
  std::istringstream stream(text);
  Zyl::Config::ConfigFileProfileFSM parser(config_file);
  parser.ParseStream(stream);
  return parser.GetProfiles();
}

void CheckSame(const Profile& back, const Profile& original) {
  FUZZ_CHECK(back.GetName() == original.GetName());
  FUZZ_CHECK(back.GetCredentials().GetZYLAccessKeyId() ==
             original.GetCredentials().GetZYLAccessKeyId());
  // Credentials are read through the key id; a blank one is not written, nor what came with it.
  if (!original.GetCredentials().GetZYLAccessKeyId().empty()) {
    FUZZ_CHECK(back.GetCredentials().GetZYLSecretKey() ==
               original.GetCredentials().GetZYLSecretKey());
    FUZZ_CHECK(back.GetCredentials().GetSessionToken() ==
               original.GetCredentials().GetSessionToken());
  }
  for (const auto& binding : Zyl::Config::ProfileKeyTable()) {
    if ((back.*(binding.get))() != (original.*(binding.get))()) {
      std::fprintf(stderr, "key %s: \"%s\" read back as \"%s\"\n", binding.key,
                   (original.*(binding.get))().c_str(), (back.*(binding.get))().c_str());
    }
    FUZZ_CHECK((back.*(binding.get))() == (original.*(binding.get))());
  }
  FUZZ_CHECK(back.IsSsoSessionSet() == original.IsSsoSessionSet());
  if (original.IsSsoSessionSet()) {
    FUZZ_CHECK(back.GetSsoSession().GetName() == original.GetSsoSession().GetName());
    for (const auto& binding : Zyl::Config::SsoSessionKeyTable()) {
      FUZZ_CHECK((back.GetSsoSession().*(binding.get))() ==
                 (original.GetSsoSession().*(binding.get))());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool config_file = input.ConsumeBool();
  const std::string text = input.ConsumeRemainingBytesAsString();
  const std::map<std::string, Profile> profiles = Parse(text, config_file);
  const std::string written = Zyl::Config::FormatProfiles(profiles, config_file);
  const std::map<std::string, Profile> reread = Parse(written, config_file);
  if (reread.size() != profiles.size()) std::fprintf(stderr, "written:\n%s", written.c_str());
  FUZZ_CHECK(reread.size() == profiles.size());
  for (const auto& [name, original] : profiles) {
    const auto back = reread.find(name);
    FUZZ_CHECK(back != reread.end());
    // A link to a missing sso-session fails the parse and cannot be written.
    if (!original.GetValue("sso_session").empty() && !original.IsSsoSessionSet()) continue;
    CheckSame(back->second, original);
  }
  return 0;
}

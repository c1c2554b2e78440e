// The shared config and credentials files, read by ConfigFileProfileFSM and written back by
// FormatProfiles (the form the profile loader persists), and read by the runtime's
// zyl_profile_collection.
//
// Property: the profiles a file gives, once written, read back into the same profiles: the same
// names, credentials (those with a key id), every field of the key table and the same sso-session
// links (for profiles whose link resolved). The runtime reader either refuses the text or gives a
// collection whose lookups and merges answer without fault.

#include <fuzzer/FuzzedDataProvider.h>
#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/string.h>
#include <zyl/sdkutils/sdkutils.h>
#include <zyl/sdkutils/zyl_profile.h>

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

void CheckRuntime(const std::string& text, bool config_file,
                  const std::map<std::string, Profile>& names) {
  zyl_allocator* allocator = zyl_default_allocator();
  const zyl_byte_buf buffer = zyl_byte_buf_from_array(text.data(), text.size());
  zyl_profile_collection* collection = zyl_profile_collection_new_from_buffer(
      allocator, &buffer, config_file ? ZYL_PROFILE_SOURCE_CONFIG : ZYL_PROFILE_SOURCE_CREDENTIALS,
      nullptr);
  if (collection == nullptr) return;
  zyl_profile_collection* merged =
      config_file ? zyl_profile_collection_new_from_merge(allocator, collection, nullptr)
                  : zyl_profile_collection_new_from_merge(allocator, nullptr, collection);
  FUZZ_CHECK(merged != nullptr);
  FUZZ_CHECK(zyl_profile_collection_get_section_count(merged, ZYL_PROFILE_SECTION_TYPE_PROFILE) ==
             zyl_profile_collection_get_section_count(collection, ZYL_PROFILE_SECTION_TYPE_PROFILE));
  for (const auto& [name, profile] : names) {
    zyl_string* key = zyl_string_new_from_c_str(allocator, name.c_str());
    if (const zyl_profile* found = zyl_profile_collection_get_profile(collection, key)) {
      (void)zyl_profile_get_property_count(found);
      for (const char* property : {"region", "zyl_access_key_id", "sso_session", "s3"}) {
        zyl_string* property_name = zyl_string_new_from_c_str(allocator, property);
        if (const zyl_profile_property* value = zyl_profile_get_property(found, property_name)) {
          (void)zyl_profile_property_get_value(value);
          (void)zyl_profile_property_get_sub_property_count(value);
        }
        zyl_string_destroy(property_name);
      }
    }
    zyl_string_destroy(key);
  }
  zyl_profile_collection_release(merged);
  zyl_profile_collection_release(collection);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zyl_sdkutils_library_init(zyl_default_allocator());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool config_file = input.ConsumeBool();
  const std::string text = input.ConsumeRemainingBytesAsString();
  const std::map<std::string, Profile> profiles = Parse(text, config_file);
  CheckRuntime(text, config_file, profiles);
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

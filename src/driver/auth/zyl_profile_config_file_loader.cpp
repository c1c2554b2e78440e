/*
 * Loads on request: Load leaves opening and parsing to ReadFile, which uses a fresh parser for
 * each read, and stamps the time only after success. A failed reload therefore keeps the earlier
 * lastLoadTime although the earlier profiles are gone. GetProfiles hands out a reference to this
 * same map, so a reload changes what its holders see.
 */
#include "driver/auth/zyl_profile_config_file_loader.h"

#include <fstream>

#include "driver/auth/profile_file_parser.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace {
constexpr const char* kProfileLoaderTag = "ZylProfileConfigFileLoader";
}

ZylProfileConfigFileLoader::ZylProfileConfigFileLoader(const std::string& fileName,
                                                       bool useProfilePrefix)
    : fileName(fileName), useProfilePrefix(useProfilePrefix) {
  ZYL_LOGSTREAM(Info, kProfileLoaderTag,
                "Initializing config loader against fileName "
                    << fileName << " and using profilePrefix = " << (useProfilePrefix ? 1 : 0));
}

bool ZylProfileConfigFileLoader::Load() {
  if (!ReadFile()) {
    ZYL_LOGSTREAM(Info, kProfileLoaderTag, "Failed to reload configuration.");
    return false;
  }
  ZYL_LOGSTREAM(Info, kProfileLoaderTag, "Successfully reloaded configuration.");
  lastLoadTime = Zyl::Utils::DateTime::Now();
  ZYL_LOGSTREAM(Trace, kProfileLoaderTag,
                "reloaded config at " << lastLoadTime.ToGmtString("%Y-%m-%dT%H:%M:%SZ"));
  return true;
}

bool ZylProfileConfigFileLoader::ReadFile() {
  // Cleared before the open, so a file that has since disappeared leaves no profiles from an
  // earlier read.
  profiles.clear();
  std::ifstream stream(fileName);
  if (!stream.is_open()) {
    ZYL_LOGSTREAM(Info, kProfileLoaderTag,
                  "Unable to open config file " << fileName << " for reading.");
    return false;
  }
  ProfileFileParser parser(useProfilePrefix);
  parser.ParseLines(stream);
  profiles = parser.GetProfiles();
  return !profiles.empty();
}

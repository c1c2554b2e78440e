/*
 * Runs the loading of profiles and reads and writes the profile files. Load calls the LoadInternal
 * of the concrete loader and records the time on success. The file loader parses the whole file
 * into m_profiles; persisting goes the other way, from the given map through FormatProfiles to the
 * file.
 */
#include "sdk/core/config/profile_config_loader.h"

#include <fstream>

#include "platform/owner_only_file.h"
#include "sdk/core/config/config_file_profile_fsm.h"
#include "sdk/core/config/profile_file_writer.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Config {

namespace {
constexpr const char* kBaseTag = "Zyl::Config::ZYLProfileConfigLoaderBase";
constexpr const char* kFileTag = "Zyl::Config::ZYLConfigFileProfileConfigLoader";

// The directory part of `path`; "" when it has none.
std::string ParentDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "a/b/config" gives "a/b", while "config" and "/config" both give "", because neither the
  // current directory nor the root has to be made.
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}
}  // namespace

bool ZYLProfileConfigLoader::Load() {
  if (!LoadInternal()) {
    ZYL_LOGSTREAM(Info, kBaseTag, "Failed to reload configuration.");
    return false;
  }
  ZYL_LOGSTREAM(Info, kBaseTag, "Successfully reloaded configuration.");
  // Taken after LoadInternal returns, so it marks the end of the load.
  m_lastLoadTime = Utils::DateTime::Now();
  ZYL_LOGSTREAM(Trace, kBaseTag,
                "reloaded config at " << m_lastLoadTime.ToGmtString(Utils::DateFormat::ISO_8601));
  return true;
}

ZYLConfigFileProfileConfigLoader::ZYLConfigFileProfileConfigLoader(const std::string& fileName,
                                                                   bool useProfilePrefix)
    : m_fileName(fileName), m_useProfilePrefix(useProfilePrefix) {
  ZYL_LOGSTREAM(Info, kFileTag,
                "Initializing config loader against fileName "
                    << fileName << " and using profilePrefix = " << (useProfilePrefix ? 1 : 0));
}

bool ZYLConfigFileProfileConfigLoader::LoadInternal() {
  m_profiles.clear();
  std::ifstream file(m_fileName);
  if (!file.is_open()) {
    ZYL_LOGSTREAM(Info, kFileTag, "Unable to open config file " << m_fileName << " for reading.");
    return false;
  }
  // A new parser for each load, so no state carries over from an earlier read.
  ConfigFileProfileFSM parser(m_useProfilePrefix);
  parser.ParseStream(file);
  m_profiles = parser.GetProfiles();
  // A file that opens but yields no profiles is a failed load, and the last load time stays put.
  return !m_profiles.empty();
}

bool ZYLConfigFileProfileConfigLoader::PersistInternal(
    const std::map<std::string, Profile>& profiles) {
  // The files hold secrets: a missing directory is made owner-only, the file is replaced whole.
  const std::string directory = ParentDirectory(m_fileName);
  // The order matters: the directory must exist before the file is placed in it, and if it cannot
  // be made the file is not attempted.
  const bool ok = (directory.empty() || quarlo::platform::EnsureOwnerOnlyDirectory(directory)) &&
                  quarlo::platform::ReplaceOwnerOnlyFile(
                      m_fileName, FormatProfiles(profiles, m_useProfilePrefix));
  if (!ok) {
    ZYL_LOGSTREAM(Warn, kFileTag, "Unable to open config file " << m_fileName << " for writing.");
    return false;
  }
  // Writing does not touch m_profiles: GetProfiles keeps returning what was last loaded until the
  // next Load.
  ZYL_LOGSTREAM(Info, kFileTag, "Profiles written to config file " << m_fileName);
  return true;
}

}  // namespace Zyl::Config

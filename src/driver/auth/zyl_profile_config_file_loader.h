#pragma once
// Reads one shared profile file (the user's config file or credentials file) into its named
// profiles. The driver's profile sign-in owns one loader per file and loads it only while it holds
// no profile, so a file that once gave profiles is not read again.

#include <map>
#include <string>

#include "driver/auth/zyl_profile_config.h"
#include "sdk/core/utils/date_time.h"

class ZylProfileConfigFileLoader {
 public:
  // Reads nothing yet.
  ZylProfileConfigFileLoader(const std::string& fileName, bool useProfilePrefix);
  virtual ~ZylProfileConfigFileLoader() = default;

  // Empties the profiles, then reads the file: true when it could be opened and gave at least one
  // profile. Never throws; what went wrong goes to the SDK log.
  bool Load();

  // Names compared exactly, with case.
  const std::map<std::string, ZylProfileConfig>& GetProfiles() const { return profiles; }
  Zyl::Utils::DateTime GetLastLoadTime() const { return lastLoadTime; }

 private:
  bool ReadFile();

  std::string fileName;
  bool useProfilePrefix;
  Zyl::Utils::DateTime lastLoadTime;
  std::map<std::string, ZylProfileConfig> profiles;
};

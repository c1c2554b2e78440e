#pragma once
// Loaders of profiles: the interface (load, persist, the loaded profiles and the time of the last
// successful load) and the loader over a config or credentials file.

#include <map>
#include <string>

#include "sdk/core/config/profile.h"
#include "sdk/core/utils/date_time.h"

namespace Zyl::Config {

class ZYLProfileConfigLoader {
 public:
  virtual ~ZYLProfileConfigLoader() = default;

  // True when profiles were loaded; the last load time moves only then.
  bool Load();
  // Writes the given profiles; false when this loader cannot persist.
  bool PersistProfiles(const std::map<std::string, Profile>& profiles) {
    return PersistInternal(profiles);
  }

  const std::map<std::string, Profile>& GetProfiles() const { return m_profiles; }
  const Utils::DateTime& GetLastLoadTime() const { return m_lastLoadTime; }

 protected:
  virtual bool LoadInternal() = 0;
  virtual bool PersistInternal(const std::map<std::string, Profile>&) { return false; }

  std::map<std::string, Profile> m_profiles;

 private:
  // The epoch until the first successful load.
  Utils::DateTime m_lastLoadTime;
};

// Reads a file with the profile parser; writes the written form owner-only, through a temporary
// file renamed over the old one. Takes no lock: its owner guards it.
class ZYLConfigFileProfileConfigLoader : public ZYLProfileConfigLoader {
 public:
  // `useProfilePrefix`: true for a config file, false for a credentials file.
  ZYLConfigFileProfileConfigLoader(const std::string& fileName, bool useProfilePrefix);

  const std::string& GetFileName() const { return m_fileName; }
  void SetFileName(const std::string& fileName) { m_fileName = fileName; }

 protected:
  // Empties the profiles first, so a failed load leaves none.
  bool LoadInternal() override;
  bool PersistInternal(const std::map<std::string, Profile>& profiles) override;

 private:
  std::string m_fileName;
  bool m_useProfilePrefix;
};

}  // namespace Zyl::Config

/*
 * Serves one profile's credentials from the shared credentials file. GetZYLCredentials has the
 * file read again when the reload period has passed, then looks the profile up in the loader's map
 * under the reader lock. The loader owns the parsed profiles, and the provider adds only the
 * profile name and the period.
 */
#include "sdk/core/auth/profile_config_file_credentials_provider.h"

#include "sdk/core/config/config_file_locations.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Auth {

namespace {
constexpr const char* kProfileConfigFileCredentialsProviderTag = "ProfileConfigFileZYLCredentialsProvider";
}

ProfileConfigFileZYLCredentialsProvider::ProfileConfigFileZYLCredentialsProvider(
    int32_t reloadFrequencyMs)
    : ProfileConfigFileZYLCredentialsProvider(Config::GetConfiguredProfileName().c_str(),
                                              reloadFrequencyMs) {}

ProfileConfigFileZYLCredentialsProvider::ProfileConfigFileZYLCredentialsProvider(
    const char* profile, int32_t reloadFrequencyMs)
    : m_profileToUse(profile != nullptr ? profile : ""),
      m_credentialsFileLoader(Config::GetCredentialsFilePath(), false),
      m_loadFrequencyMs(reloadFrequencyMs) {
  ZYL_LOGSTREAM(Info, kProfileConfigFileCredentialsProviderTag,
                "Setting provider to read credentials from "
                    << Config::GetCredentialsFilePath() << " for credentials file"
                    << " and " << Config::GetConfigFilePath() << " for the config file "
                    << ", for use with profile " << m_profileToUse);
}

ZYLCredentials ProfileConfigFileZYLCredentialsProvider::GetZYLCredentials() {
  // Time is the only trigger: a profile that is missing gives empty credentials until the period
  // has passed, without a new read on each call.
  RefreshIfNeeded([this] { return IsTimeToRefresh(m_loadFrequencyMs); });
  Utils::Threading::ReaderLockGuard reader(m_reloadLock);
  const auto& profiles = m_credentialsFileLoader.GetProfiles();
  const auto found = profiles.find(m_profileToUse);
  return found == profiles.end() ? ZYLCredentials() : found->second.GetCredentials();
}

void ProfileConfigFileZYLCredentialsProvider::Reload() {
  m_credentialsFileLoader.Load();
  ZYLCredentialsProvider::Reload();
}

std::string CredentialsFileDirectory() {
  const std::string path = Config::GetCredentialsFilePath();
  // "/home/u/.zyl/credentials" gives "/home/u/.zyl"; a bare "credentials" has no separator and
  // gives "", and so does "/credentials", whose separator is at position 0.
  const size_t separator = path.rfind('/');
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

}  // namespace Zyl::Auth

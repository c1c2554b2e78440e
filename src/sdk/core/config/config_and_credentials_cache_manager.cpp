/*
 * Keeps the parsed config and credentials files in one object and answers look-ups from it. A
 * process-wide atomic pointer leads to that object: the free functions load the pointer, forward
 * to the object, and give an empty answer when it is null. Start-up must come before useful
 * look-ups, and shut-down must wait until they have ended.
 */
#include "sdk/core/config/config_and_credentials_cache_manager.h"

#include <atomic>

#include "sdk/core/config/config_file_locations.h"
#include "sdk/core/utils/memory/zyl_memory.h"

namespace Zyl::Config {

namespace {
constexpr const char* kConfigAndCredentialsCacheManagerTag = "ConfigAndCredentialsCacheManager";

// Written only by SDK start-up and shut-down, which the SDK's init count serialises.
std::atomic<ConfigAndCredentialsCacheManager*> cacheManager{nullptr};
}  // namespace

ConfigAndCredentialsCacheManager::ConfigAndCredentialsCacheManager()
    : m_credentialsFileLoader(GetCredentialsFilePath(), false),
      m_configFileLoader(GetConfigFilePath(), true) {
  // The locks and loaders are fully constructed before this body runs, so the reload functions can
  // be used here.
  ReloadCredentialsFile();
  ReloadConfigFile();
}

// The path is worked out again on each reload, so a changed environment variable takes effect. The
// writer lock covers both the new name and the load, which keeps readers from seeing a half-loaded
// file.
void ConfigAndCredentialsCacheManager::ReloadCredentialsFile() {
  Utils::Threading::WriterLockGuard writer(m_credentialsLock);
  m_credentialsFileLoader.SetFileName(GetCredentialsFilePath());
  m_credentialsFileLoader.Load();
}

void ConfigAndCredentialsCacheManager::ReloadConfigFile() {
  Utils::Threading::WriterLockGuard writer(m_configLock);
  m_configFileLoader.SetFileName(GetConfigFilePath());
  m_configFileLoader.Load();
}

std::string ConfigAndCredentialsCacheManager::GetConfigValue(const std::string& profileName,
                                                             const std::string& key) const {
  // Held until the returned string has been built, because found points into the loader's
  // profiles, which a reload may change.
  Utils::Threading::ReaderLockGuard reader(m_configLock);
  const auto& profiles = m_configFileLoader.GetProfiles();
  const auto found = profiles.find(profileName);
  return found == profiles.end() ? std::string() : found->second.GetValue(key);
}

Profile ConfigAndCredentialsCacheManager::GetConfigProfile(const std::string& profileName) const {
  // The guard outlives the copy of the profile; handing out a reference instead would let a reload
  // change it under the caller.
  Utils::Threading::ReaderLockGuard reader(m_configLock);
  const auto& profiles = m_configFileLoader.GetProfiles();
  const auto found = profiles.find(profileName);
  return found == profiles.end() ? Profile() : found->second;
}

void InitConfigAndCredentialsCacheManager() {
  // A repeated call keeps the existing cache. The test and the store are separate steps, so two
  // concurrent calls could both create one; callers have to be serialised.
  if (cacheManager.load() != nullptr) return;
  cacheManager = New<ConfigAndCredentialsCacheManager>(kConfigAndCredentialsCacheManagerTag);
}

// The pointer is set to null before the object is destroyed, so later look-ups find none. One that
// had already loaded the pointer would still be using the object.
void CleanupConfigAndCredentialsCacheManager() { Delete(cacheManager.exchange(nullptr)); }

ConfigAndCredentialsCacheManager* GetConfigAndCredentialsCacheManager() {
  return cacheManager.load();
}

std::string GetCachedConfigValue(const std::string& profileName, const std::string& key) {
  // Loaded once, so the null test and the call use the same pointer.
  const ConfigAndCredentialsCacheManager* manager = cacheManager.load();
  return manager != nullptr ? manager->GetConfigValue(profileName, key) : std::string();
}

std::string GetCachedConfigValue(const std::string& key) {
  return GetCachedConfigValue(GetConfiguredProfileName(), key);
}

Profile GetCachedConfigProfile(const std::string& profileName) {
  const ConfigAndCredentialsCacheManager* manager = cacheManager.load();
  return manager != nullptr ? manager->GetConfigProfile(profileName) : Profile();
}

}  // namespace Zyl::Config

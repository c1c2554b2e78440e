/*
 * Serves the role credentials that the metadata loader holds under one fixed profile name; the
 * provider keeps no copy of its own. A call first passes NeedsInstanceReload to RefreshIfNeeded,
 * then looks the entry up under the reader lock. Reload has the loader fetch and then lets the
 * base class move the reload time that the period is measured from.
 */
#include "sdk/core/auth/instance_profile_credentials_provider.h"

#include "sdk/core/config/jarn_instance_profile_config_loader.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Auth {

namespace {
constexpr const char* kInstanceProviderTag = "InstanceProfileCredentialsProvider";
constexpr int64_t kInstanceExpiryGraceMs = 5000;
}  // namespace

InstanceProfileCredentialsProvider::InstanceProfileCredentialsProvider(int32_t refreshRateMs)
    : m_loader(std::make_shared<Config::JarnInstanceProfileConfigLoader>()),
      m_refreshRateMs(refreshRateMs) {
  ZYL_LOGSTREAM(Info, kInstanceProviderTag,
                "Creating Instance with default JarnMetadataClient and refresh rate "
                    << refreshRateMs);
}

InstanceProfileCredentialsProvider::InstanceProfileCredentialsProvider(
    std::shared_ptr<Config::JarnInstanceProfileConfigLoader> loader, int32_t refreshRateMs)
    : m_loader(std::move(loader)), m_refreshRateMs(refreshRateMs) {
  ZYL_LOGSTREAM(Info, kInstanceProviderTag,
                "Creating Instance with injected JarnMetadataClient and refresh rate "
                    << refreshRateMs);
}

InstanceProfileCredentialsProvider::~InstanceProfileCredentialsProvider() = default;

bool InstanceProfileCredentialsProvider::InstanceCredentialsExpireSoon() const {
  const auto& profiles = m_loader->GetProfiles();
  const auto found = profiles.find(Config::kInstanceProfileName);
  // Without an entry there is no expiry to judge; NeedsInstanceReload has already asked for a
  // reload in that case.
  if (found == profiles.end()) return false;
  // The difference turns negative after expiry, so expired credentials count too: 4000 ms left and
  // 1000 ms past both give true, exactly 5000 ms left gives false.
  return found->second.GetCredentials().GetExpiration() - Utils::DateTime::Now() <
         kInstanceExpiryGraceMs;
}

bool InstanceProfileCredentialsProvider::NeedsInstanceReload() {
  const auto& profiles = m_loader->GetProfiles();
  const auto found = profiles.find(Config::kInstanceProfileName);
  // The missing-entry test must come first, because the key test after it dereferences `found`.
  return found == profiles.end() || found->second.GetCredentials().HoldsNoKey() ||
         IsTimeToRefresh(m_refreshRateMs) || InstanceCredentialsExpireSoon();
}

ZYLCredentials InstanceProfileCredentialsProvider::GetZYLCredentials() {
  ZYL_LOG(Debug, kInstanceProviderTag, "Checking if latest credential pull has expired.");
  RefreshIfNeeded([this] { return NeedsInstanceReload(); });
  Utils::Threading::ReaderLockGuard reader(m_reloadLock);
  const auto& profiles = m_loader->GetProfiles();
  const auto found = profiles.find(Config::kInstanceProfileName);
  // Until a load has produced the entry, callers get empty credentials rather than an error.
  return found == profiles.end() ? ZYLCredentials() : found->second.GetCredentials();
}

void InstanceProfileCredentialsProvider::Reload() {
  ZYL_LOG(Info, kInstanceProviderTag,
          "Credentials have expired attempting to re-pull from Jarn Metadata Service.");
  m_loader->Load();
  ZYLCredentialsProvider::Reload();
}

}  // namespace Zyl::Auth

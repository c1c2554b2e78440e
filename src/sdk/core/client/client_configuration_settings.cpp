/*
 * Fills a ClientConfiguration from built-in values, environment variables and the configured
 * profile. ApplyBaseSettings has to run first: it sets the profile name that
 * LoadMetadataVersion1Setting looks under and the region that the defaults-mode routines compare
 * with, and it would overwrite a connect time-out set earlier. ApplyDefaultsMode then resolves a
 * mode name and turns it into a retry strategy and, mostly, a new connect time-out. Bad text from
 * outside is logged and replaced by a fallback in the region, mode and allowed-list lookups.
 */
#include "sdk/core/client/client_configuration_settings.h"

#include <cstdint>
#include <cstdlib>

#include "sdk/core/client/init_retry_strategy.h"
#include "sdk/core/client/instance_metadata_region.h"
#include "sdk/core/config/config_and_credentials_cache_manager.h"
#include "sdk/core/config/config_file_locations.h"
#include "sdk/core/platform/environment.h"
#include "sdk/core/platform/host_check.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"
#include "sdk/core/utils/threading/executor.h"

namespace Zyl::Client {

namespace {

constexpr const char* kClientConfigurationSettingsTag = "ClientConfiguration";
constexpr const char* kDefaultsTag = "ClientConfigurationDefaults";
// 10 MiB (10 x 1024 x 1024); the limit itself still passes.
constexpr uint64_t kMaxMinCompressionSizeBytes = 10485760;

// An empty variable counts as unset, so a blank export does not hide the profile key. The text
// keeps its letter case; callers fold it where that matters.
std::string FromEnvOrProfile(const char* variable, const std::string& profile,
                             const std::string& key) {
  std::string value = Environment::GetEnv(variable);
  return value.empty() ? Config::GetCachedConfigValue(profile, key) : value;
}

// atol's reading (leading blanks, a sign, digits up to the first other character), kept within
// the 32-bit range that the setting was made for.
int32_t ReadInt32(const std::string& text) {
  // strtoll gives 0 when there are no digits and saturates on overflow, so the range tests below
  // hold for any length of number: "12kb" gives 12, "abc" gives 0 and "3000000000" ends as
  // 2147483647.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Only the word "true", in any letter case, disables the service; "1" does not. No profile key is
// consulted.
bool MetadataServiceDisabled() {
  return Utils::StringUtils::ToLower(Environment::GetEnv("ZYL_JARN_METADATA_DISABLED")) == "true";
}

// The first source that holds a usable region.
std::string ReadRegion() {
  for (const char* variable : {"ZYL_DEFAULT_REGION", "ZYL_REGION"}) {
    const std::string value = Environment::GetEnv(variable);
    if (value.empty()) continue;
    if (IsValidRegion(value)) return value;
    // A rejected value does not end the search; the next variable, then the profile, still gets
    // its turn.
    ZYL_LOGSTREAM(Warn, kClientConfigurationSettingsTag, "Ignoring the region in " << variable << ": not a host label.");
  }
  const std::string value =
      Config::GetCachedConfigValue(Config::GetConfiguredProfileName(), "region");
  // Having no region at all is a normal outcome and is returned without a warning.
  if (value.empty() || IsValidRegion(value)) return value;
  ZYL_LOGSTREAM(Warn, kClientConfigurationSettingsTag, "Ignoring the region of the profile: not a host label.");
  return {};
}

void ApplyRequestCompression(ClientConfiguration& config, const std::string& profile) {
  // A configured value comes back lower-cased but the default comes back as written here, hence
  // the second ToLower below.
  const std::string useCompression = ClientConfiguration::LoadConfigFromEnvOrProfile(
      "USE_REQUEST_COMPRESSION", profile, "use_request_compression",
      {"ENABLE", "DISABLE", "enable", "disable"}, "ENABLE");
  if (Utils::StringUtils::ToLower(useCompression) == "disable") {
    config.requestCompression.useRequestCompression = UseRequestCompression::DISABLE;
    ZYL_LOGSTREAM(Debug, kClientConfigurationSettingsTag, "Request Compression disabled");
  } else {
    config.requestCompression.useRequestCompression = UseRequestCompression::ENABLE;
    ZYL_LOGSTREAM(Debug, kClientConfigurationSettingsTag, "Request Compression enabled");
  }

  const std::string minSize = FromEnvOrProfile("REQUEST_MIN_COMPRESSION_SIZE_BYTES", profile,
                                               "request_min_compression_size_bytes");
  // With neither source set, the size already in config stays.
  if (!minSize.empty()) {
    // Widened with its sign: a negative size lies above every limit.
    config.requestCompression.minCompressionSizeBytes =
        static_cast<uint64_t>(static_cast<int64_t>(ReadInt32(minSize)));
    // The text "-1" arrives here as 18446744073709551615 and is reported.
    if (config.requestCompression.minCompressionSizeBytes > kMaxMinCompressionSizeBytes) {
      ZYL_LOGSTREAM(Error, kClientConfigurationSettingsTag,
                    "ClientConfiguration for MinReqCompression is unsupported, received: "
                        << config.requestCompression.minCompressionSizeBytes);
    }
  }
  ZYL_LOGSTREAM(Debug, kClientConfigurationSettingsTag,
                "ClientConfiguration will use MinReqCompression: "
                    << config.requestCompression.minCompressionSizeBytes);
}

}  // namespace

// The result is either lower-cased text or defaultValue untouched. The comparison with allowed is
// exact after that folding, so each accepted word must be listed in lower case: "Disable" becomes
// "disable" and matches only that spelling.
std::string ClientConfiguration::LoadConfigFromEnvOrProfile(const std::string& envKey,
                                                            const std::string& profile,
                                                            const std::string& profileProperty,
                                                            const std::vector<std::string>& allowed,
                                                            const std::string& defaultValue) {
  std::string value =
      Utils::StringUtils::ToLower(FromEnvOrProfile(envKey.c_str(), profile, profileProperty));
  if (value.empty()) return defaultValue;
  // An empty list means free text: whatever was found is accepted, still lower-cased.
  if (allowed.empty()) return value;
  for (const std::string& candidate : allowed) {
    if (value == candidate) return value;
  }
  std::string expected = "[";
  for (const std::string& candidate : allowed) expected += candidate + ";";
  expected += "]";
  ZYL_LOGSTREAM(Warn, kClientConfigurationSettingsTag,
                "Unrecognised value for " << envKey << ": " << value
                                          << ". Using default instead: " << defaultValue
                                          << ". Expected empty or one of: " << expected);
  return defaultValue;
}

// Touches the retry strategy alone; ApplyDefaultsMode relies on this to leave the time-outs as
// they are in "legacy" mode.
void ClientConfiguration::ApplyLegacyRetryStrategy() {
  retryStrategy = InitRetryStrategy("default");
}

bool IsValidRegion(const std::string& region) {
  // A dot would add a further label to a host name built from the region, so it is refused before
  // the general host check. ReadRegion tests for empty text before it calls this.
  return region.find('.') == std::string::npos && Utils::IsValidHost(region);
}

void ApplyBaseSettings(ClientConfiguration& config) {
  config.scheme = Http::Scheme::HTTPS;
  config.useDualStack = false;
  config.useFIPS = false;
  config.maxConnections = 25;
  config.totalRequestTimeoutMs = 0;
  // ShutdownSdkClient also takes this as its overdue limit when it is passed -1.
  config.requestTimeoutMs = 3000;
  // Holds for "legacy" only; ApplyDefaultsMode replaces it in the other modes.
  config.connectTimeoutMs = 1000;
  config.enableTcpKeepAlive = true;
  config.tcpKeepAliveIntervalMs = 30000;
  config.lowSpeedLimit = 1;
  config.proxyScheme = Http::Scheme::HTTP;
  config.proxyPort = 0;
  // Every call creates a new executor, so configurations filled separately do not share one.
  config.taskExecutor = std::make_shared<Utils::Threading::DefaultExecutor>();
  config.verifySSL = true;
  config.followRedirects = FollowRedirectsPolicy::DEFAULT;
  config.disableExpectHeader = false;
  config.adjustClockSkew = true;
  config.profileName = Config::GetConfiguredProfileName();

  ApplyRequestCompression(config, Config::GetConfiguredProfileName());
  ZYL_LOGSTREAM(Debug, kClientConfigurationSettingsTag,
                "ClientConfiguration will use SDK Auto Resolved profile: ["
                    << config.profileName << "] if not specified by users.");

  config.region = ReadRegion();
  // The metadata endpoint is redirected only while the region is still unknown. There may be no
  // metadata source, so the pointer is tested before use.
  if (config.region.empty()) {
    const std::string endpoint = Environment::GetEnv("ZYL_JARN_METADATA_SERVICE_ENDPOINT");
    if (!endpoint.empty()) {
      if (auto metadata = GetInstanceMetadataRegionSource()) metadata->ChangeEndpoint(endpoint);
    }
  }
}

// Reads config.profileName, which must be set by now. "false", unset or unrecognised text leaves
// the flag as the caller had it.
void LoadMetadataVersion1Setting(ClientConfiguration& config) {
  const std::string disabled = ClientConfiguration::LoadConfigFromEnvOrProfile(
      "ZYL_JARN_METADATA_V1_DISABLED", config.profileName, "jarn_metadata_v1_disabled",
      {"true", "false"}, "false");
  if (disabled == "true") config.disableInstanceMetadataV1 = true;
}

void ApplyDefaultsMode(ClientConfiguration& config, const std::string& requestedMode,
                       bool regionFromMetadata, const std::string& metadataRegion) {
  // Looked up under the configured profile name, not config.profileName, so changing the latter
  // does not change the mode.
  const std::string profileValue =
      Config::GetCachedConfigValue(Config::GetConfiguredProfileName(), "defaults_mode");
  const std::string mode =
      ResolveDefaultsMode(config, requestedMode, profileValue, regionFromMetadata, metadataRegion);
  uint32_t connectTimeoutMs = 0;
  // "auto" needs no branch, since ResolveDefaultsMode has already turned it into one of the names
  // tested here.
  if (mode == "standard" || mode == "cross-region") {
    connectTimeoutMs = 3100;
  } else if (mode == "in-region") {
    connectTimeoutMs = 1100;
  } else if (mode == "mobile") {
    connectTimeoutMs = 30000;
  } else {
    // Only "legacy" gets here. The connect time-out stays as it was, 1000 ms after
    // ApplyBaseSettings.
    config.ApplyLegacyRetryStrategy();
    return;
  }
  config.connectTimeoutMs = connectTimeoutMs;
  config.retryStrategy = InitRetryStrategy("standard");
}

// metadataRegion is taken by value because "auto" may overwrite it with a freshly fetched region.
std::string ResolveDefaultsMode(const ClientConfiguration& config, const std::string& requestedMode,
                                const std::string& profileValue, bool regionFromMetadata,
                                std::string metadataRegion) {
  std::string mode = requestedMode;
  // The first non-empty source decides, even if its text is unknown: a requested "fast" gives
  // "legacy" although ZYL_DEFAULTS_MODE says "standard".
  if (mode.empty()) mode = Environment::GetEnv("ZYL_DEFAULTS_MODE");
  if (mode.empty()) mode = profileValue;
  mode = Utils::StringUtils::ToLower(mode);
  if (mode == "auto") {
    // The service is asked only if the caller has not done so already and it is not disabled.
    // Otherwise the region passed in is used, empty or not.
    if (!regionFromMetadata && !MetadataServiceDisabled()) {
      if (auto metadata = GetInstanceMetadataRegionSource())
        metadataRegion = metadata->FetchRegion();
    }
    return ResolveAutoDefaultsMode(config, metadataRegion);
  }
  // Nothing was asked for, so "legacy" is chosen without the warning given to unknown names.
  if (mode.empty()) return "legacy";
  for (const char* known : {"legacy", "standard", "in-region", "cross-region", "mobile"}) {
    if (mode == known) return mode;
  }
  ZYL_LOGSTREAM(Warn, kDefaultsTag,
                "User specified client configuration: [" << mode
                                                         << "] is not found, will use the SDK "
                                                            "default legacy one.");
  return "legacy";
}

std::string ResolveAutoDefaultsMode(const ClientConfiguration& config,
                                    const std::string& metadataRegion) {
  std::string current;
  // The region variables tell where the code runs only inside an execution environment; elsewhere
  // just the metadata region counts.
  if (!Environment::GetEnv("ZYL_EXECUTION_ENV").empty()) {
    // ReadRegion asks for these two in the opposite order, so when they differ, config.region can
    // come from the other one and the mode becomes "cross-region".
    current = Environment::GetEnv("ZYL_REGION");
    if (current.empty()) current = Environment::GetEnv("ZYL_DEFAULT_REGION");
  }
  if (current.empty()) current = metadataRegion;
  if (current.empty() || config.region.empty()) return "standard";
  return current == config.region ? "in-region" : "cross-region";
}

bool IsEndpointDiscoveryEnabled(const std::string& endpointOverride,
                                const std::string& profileName) {
  if (!endpointOverride.empty()) return false;
  // The loader yields "true", "false" or the default "true", so unrecognised text such as "no" is
  // warned about and leaves discovery on.
  return ClientConfiguration::LoadConfigFromEnvOrProfile(
             "ZYL_ENABLE_ENDPOINT_DISCOVERY", profileName, "ZYL_ENABLE_ENDPOINT_DISCOVERY",
             {"true", "false"}, "true") != "false";
}

}  // namespace Zyl::Client

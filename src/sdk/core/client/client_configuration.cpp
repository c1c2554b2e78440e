/*
 * Fills a configuration in a fixed order: base settings, then the metadata service's region if
 * none is set yet, then the fallback region. The default constructor picks its retry strategy
 * before the region look-up, while the other hands the region's origin to ApplyDefaultsMode at the
 * end. The form with the endpoint-discovery reference writes its own copy operations to keep that
 * reference on its own base.
 */
#include "sdk/core/client/client_configuration.h"

#include "sdk/core/client/client_configuration_settings.h"
#include "sdk/core/client/init_retry_strategy.h"
#include "sdk/core/client/instance_metadata_region.h"
#include "sdk/core/platform/environment.h"
#include "sdk/core/telemetry/telemetry_provider.h"
#include "sdk/core/utils/string_utils.h"
#include "sdk/core/utils/threading/executor.h"

namespace Zyl::Client {

namespace {

constexpr const char* kFallbackRegion = "us-east-1";

std::shared_ptr<kelvor::components::tracing::TelemetryProvider> NewNoopTelemetryProvider() {
  return kelvor::components::tracing::NoopTelemetryProvider::CreateProvider();
}

// The metadata client, when the region is still open and nothing switched the service off.
std::shared_ptr<InstanceMetadataRegionSource> MetadataForRegion(const ClientConfiguration& config) {
  // Needs the base settings applied first, since a region found there makes the query needless.
  // The variable's case is ignored, but only "true" counts: "TRUE" switches the service off, "1"
  // does not.
  if (config.disableInstanceMetadata || !config.region.empty() ||
      Utils::StringUtils::ToLower(Environment::GetEnv("ZYL_JARN_METADATA_DISABLED")) == "true") {
    return nullptr;
  }
  return GetInstanceMetadataRegionSource();
}

}  // namespace

ClientConfiguration::ClientConfiguration() : telemetryProvider(NewNoopTelemetryProvider()) {
  disableInstanceMetadata = false;
  ApplyBaseSettings(*this);
  retryStrategy = InitRetryStrategy("");
  if (auto metadata = MetadataForRegion(*this)) region = metadata->FetchRegion();
  if (region.empty()) {
    region = kFallbackRegion;
    LoadMetadataVersion1Setting(*this);
  }
}

ClientConfiguration::ClientConfiguration(bool /*useSmartDefaults*/, const char* defaultsMode,
                                         bool disableInstanceMetadataArgument)
    : telemetryProvider(NewNoopTelemetryProvider()) {
  disableInstanceMetadata = disableInstanceMetadataArgument;
  ApplyBaseSettings(*this);
  std::string metadataRegion;
  bool regionFromMetadata = false;
  if (auto metadata = MetadataForRegion(*this)) {
    metadataRegion = metadata->FetchRegion();
    // Records that the service was asked, even if it returned an empty region; metadataRegion
    // keeps that raw answer when region takes the fallback.
    regionFromMetadata = true;
    region = metadataRegion;
  }
  if (region.empty()) region = kFallbackRegion;
  ApplyDefaultsMode(*this, defaultsMode != nullptr ? defaultsMode : "", regionFromMetadata,
                    metadataRegion);
  LoadMetadataVersion1Setting(*this);
}

ClientConfiguration::~ClientConfiguration() = default;

GenericClientConfiguration<1>::GenericClientConfiguration()
    : GenericClientConfiguration(ClientConfiguration()) {}

GenericClientConfiguration<1>::GenericClientConfiguration(const ClientConfiguration& config)
    : ClientConfiguration(config),
      enableEndpointDiscovery(ClientConfiguration::enableEndpointDiscovery) {
  // Writes through the reference into the base member, replacing whatever switch value was copied
  // from config.
  enableEndpointDiscovery = IsEndpointDiscoveryEnabled(endpointOverride, profileName);
}

// A defaulted copy would bind the reference to the other object's member and dangle once that
// object is gone. The switch's value is copied, not worked out again.
GenericClientConfiguration<1>::GenericClientConfiguration(const GenericClientConfiguration& other)
    : ClientConfiguration(other),
      enableEndpointDiscovery(ClientConfiguration::enableEndpointDiscovery) {}

GenericClientConfiguration<1>& GenericClientConfiguration<1>::operator=(
    const GenericClientConfiguration& other) {
  // The reference keeps designating this object's own member.
  ClientConfiguration::operator=(other);
  return *this;
}

}  // namespace Zyl::Client

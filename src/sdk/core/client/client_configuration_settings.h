#pragma once
// The settings that client configurations take from the environment and the configured profile:
// the environment variable wins, then the profile key, then the built-in value. Each routine reads
// both afresh when it runs.

#include <string>

#include "sdk/core/client/client_configuration.h"

namespace Zyl::Client {

// Scheme, time-outs, connections and the other built-in values; request compression; the profile
// name; the region (ZYL_DEFAULT_REGION, ZYL_REGION, the profile's "region"; may stay empty).
void ApplyBaseSettings(ClientConfiguration& config);

// ZYL_JARN_METADATA_V1_DISABLED or "jarn_metadata_v1_disabled"; only ever switches the flag on.
void LoadMetadataVersion1Setting(ClientConfiguration& config);

// Sets the retry strategy and, for every mode but "legacy", the connect time-out.
void ApplyDefaultsMode(ClientConfiguration& config, const std::string& requestedMode,
                       bool regionFromMetadata, const std::string& metadataRegion);

// The requested mode, else ZYL_DEFAULTS_MODE, else the profile's value; "auto" resolved; unknown
// modes give "legacy" with a warning.
std::string ResolveDefaultsMode(const ClientConfiguration& config, const std::string& requestedMode,
                                const std::string& profileValue, bool regionFromMetadata,
                                std::string metadataRegion);

// "in-region" when the execution environment's region is the configured one, "cross-region" when
// it differs, "standard" when either is unknown.
std::string ResolveAutoDefaultsMode(const ClientConfiguration& config,
                                    const std::string& metadataRegion);

// Off whenever an endpoint is overridden; else ZYL_ENABLE_ENDPOINT_DISCOVERY or the profile key of
// the same name, on unless it says "false".
bool IsEndpointDiscoveryEnabled(const std::string& endpointOverride,
                                const std::string& profileName);

// Region texts end up in host names: only a single host label (letters, digits, inner '-') is
// taken; anything else counts as unset.
bool IsValidRegion(const std::string& region);

}  // namespace Zyl::Client

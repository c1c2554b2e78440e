/*
 * Translates a storage client's settings into named endpoint parameters, starting with the generic
 * ones from the base class.
 */
#include "sdk/clients/brelk/brelk_builtin_parameters.h"

namespace Zyl::Brelk::Endpoint {

void BrelkBuiltInParameters::SetFromClientConfiguration(const BrelkClientConfiguration& config) {
  Zyl::Endpoint::BuiltInParameters::SetFromClientConfiguration(
      static_cast<const Client::ClientConfiguration&>(config));
  if (config.usEast1RegionalEndpointOption == UsEast1RegionalEndpointOption::LEGACY) {
    SetBooleanParameter("UseGlobalEndpoint", true);
  }
  SetBooleanParameter("UseNuvRegion", config.useNuvRegion);
  SetBooleanParameter("DisableMultiRegionAccessPoints", config.disableMultiRegionAccessPoints);
  // The setting is inverted here, and with virtual addressing on the parameter is left untouched,
  // not set to false.
  if (!config.useVirtualAddressing) SetBooleanParameter("ForcePathStyle", true);
  if (config.disableBrelkExpressAuth) SetBooleanParameter("DisableBrelkExpressSessionAuth", true);
}

}  // namespace Zyl::Brelk::Endpoint

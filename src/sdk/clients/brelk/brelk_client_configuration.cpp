/*
 * Completes a storage client's configuration from the environment and the profile. The constructor
 * copies the generic configuration, stores the caller's choices and only then loads the rest, so
 * the loader can see what was already decided. It also installs the default supplier of session
 * identity providers, which a caller may replace before the client is built.
 */
#include "sdk/clients/brelk/brelk_client_configuration.h"

#include "sdk/clients/brelk/brelk_express_identity_provider.h"

namespace Zyl::Brelk {
namespace {

// "true" switches the flag on; any other value, an unaccepted one included, leaves it.
void SwitchOnFromEnvOrProfile(bool& flag, const char* variable, const std::string& profileName,
                              const char* profileKey) {
  const std::string value = Client::ClientConfiguration::LoadConfigFromEnvOrProfile(
      variable, profileName, profileKey, {"true", "false"}, "false");
  if (value == "true") flag = true;
}

}  // namespace

BrelkClientConfiguration::BrelkClientConfiguration(
    const Client::ClientConfiguration& config, PayloadSigningPolicy payloadSigningPolicy,
    bool useVirtualAddressing, UsEast1RegionalEndpointOption usEast1RegionalEndpointOption)
    : Client::GenericClientConfiguration<1>(config),
      useVirtualAddressing(useVirtualAddressing),
      usEast1RegionalEndpointOption(usEast1RegionalEndpointOption),
      payloadSigningPolicy(payloadSigningPolicy),
      identityProviderSupplier(&BrelkClientConfiguration::MakeDefaultIdentityProvider) {
  // The argument is already in its member here, so an explicit LEGACY or REGIONAL wins over the
  // environment and the profile.
  LoadBrelkSpecificConfig(profileName);
}

void BrelkClientConfiguration::LoadBrelkSpecificConfig(const std::string& profile) {
  // A load always settles the option, so a second call with another profile does not change it.
  if (usEast1RegionalEndpointOption == UsEast1RegionalEndpointOption::NOT_SET) {
    const std::string option = LoadConfigFromEnvOrProfile(
        "ZYL_BRELK_US_EAST_1_REGIONAL_ENDPOINT", profile, "brelk_us_east_1_regional_endpoint",
        {"legacy", "regional"}, "regional");
    usEast1RegionalEndpointOption = option == "legacy" ? UsEast1RegionalEndpointOption::LEGACY
                                                       : UsEast1RegionalEndpointOption::REGIONAL;
  }
  // A switch that is already true stays true even if the variable says "false", so loading a
  // second profile adds to the first one's switches.
  SwitchOnFromEnvOrProfile(disableMultiRegionAccessPoints,
                           "ZYL_BRELK_DISABLE_MULTIREGION_ACCESS_POINTS", profile,
                           "brelk_disable_multiregion_access_points");
  SwitchOnFromEnvOrProfile(disableBrelkExpressAuth, "ZYL_BRELK_DISABLE_BRELK_EXPRESS_AUTH",
                           profile, "brelk_disable_brelk_express_auth");
  SwitchOnFromEnvOrProfile(useNuvRegion, "ZYL_BRELK_USE_NUV_REGION", profile,
                           "brelk_use_nuv_region");
}

std::shared_ptr<BrelkExpressIdentityProvider> BrelkClientConfiguration::MakeDefaultIdentityProvider(
    const BrelkClient& client) {
  // The provider keeps a reference to the client, so the client must outlive it. Construction
  // calls nothing on the client.
  return std::make_shared<DefaultBrelkExpressIdentityProvider>(client);
}

}  // namespace Zyl::Brelk

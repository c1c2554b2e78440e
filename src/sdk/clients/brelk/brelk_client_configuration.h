#pragma once
// The object-storage client's configuration: the generic one plus the switches only object storage
// has, completed from the environment and the profile when it is built, and the supplier of the
// session identity provider.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"
#include "sdk/core/client/client_configuration.h"

namespace Zyl::Brelk {

class BrelkClient;
class BrelkExpressIdentityProvider;

enum class UsEast1RegionalEndpointOption : int32_t { NOT_SET = 0, LEGACY = 1, REGIONAL = 2 };

class BrelkClientConfiguration : public Client::GenericClientConfiguration<1> {
 public:
  using PayloadSigningPolicy = Client::ZYLAuthV4Signer::PayloadSigningMode;
  using IdentityProviderSupplier =
      std::function<std::shared_ptr<BrelkExpressIdentityProvider>(const BrelkClient&)>;

  // Ends with LoadBrelkSpecificConfig for the configuration's profile.
  BrelkClientConfiguration(const Client::ClientConfiguration& config,
                           PayloadSigningPolicy payloadSigningPolicy, bool useVirtualAddressing,
                           UsEast1RegionalEndpointOption usEast1RegionalEndpointOption);
  BrelkClientConfiguration(const BrelkClientConfiguration& other) = default;
  BrelkClientConfiguration& operator=(const BrelkClientConfiguration& other) = default;
  ~BrelkClientConfiguration() override = default;

  // Fills the us-east-1 option when it is NOT_SET; the three switches can only be turned on.
  void LoadBrelkSpecificConfig(const std::string& profileName);

  // One DefaultBrelkExpressIdentityProvider on the client.
  static std::shared_ptr<BrelkExpressIdentityProvider> MakeDefaultIdentityProvider(
      const BrelkClient& client);

  bool useVirtualAddressing = true;
  UsEast1RegionalEndpointOption usEast1RegionalEndpointOption = UsEast1RegionalEndpointOption::NOT_SET;
  bool disableMultiRegionAccessPoints = false;
  bool useNuvRegion = false;
  PayloadSigningPolicy payloadSigningPolicy = PayloadSigningPolicy::RequestDependent;
  bool disableBrelkExpressAuth = false;
  // Called once per client, while the client is built: it may only keep the reference.
  IdentityProviderSupplier identityProviderSupplier;
};

}  // namespace Zyl::Brelk

// The signers of the object-storage client, made while the client is built.

#include "sdk/clients/brelk/brelk_client.h"
#include "sdk/clients/brelk/brelk_express_signer_provider.h"
#include "sdk/core/endpoint/signer_region.h"

namespace Zyl::Brelk {

// The supplier only keeps the client's reference: the client is not usable yet. An empty
// supplier throws the standard bad-function-call error before any signer exists.
std::shared_ptr<Auth::ZYLAuthSignerProvider> BrelkClient::MakeSignerProvider(
    const std::shared_ptr<Auth::ZYLCredentialsProvider>& credentialsProvider,
    const BrelkClientConfiguration& clientConfiguration, const BrelkClient& client) {
  const std::string signerRegion = Region::ComputeSignerRegion(clientConfiguration.region);
  std::shared_ptr<BrelkExpressIdentityProvider> identityProvider =
      clientConfiguration.identityProviderSupplier(client);
  return std::make_shared<Auth::BrelkExpressSignerProvider>(
      credentialsProvider, identityProvider, GetServiceName(), signerRegion,
      clientConfiguration.payloadSigningPolicy, false);
}

}  // namespace Zyl::Brelk

/*
 * Builds the base class's signers first, then adds a session signer that gets the same service
 * name, region, payload signing mode and path escaping, plus the identity provider.
 */
#include "sdk/clients/brelk/brelk_express_signer_provider.h"

#include "sdk/clients/brelk/brelk_express_signer.h"

namespace Zyl::Auth {

BrelkExpressSignerProvider::BrelkExpressSignerProvider(
    const std::shared_ptr<ZYLCredentialsProvider>& credentialsProvider,
    const std::shared_ptr<Brelk::BrelkExpressIdentityProvider>& identityProvider,
    const std::string& serviceName, const std::string& region,
    Client::ZYLAuthV4Signer::PayloadSigningMode payloadSigningMode, bool urlEscapePath)
    : DefaultAuthSignerProvider(credentialsProvider, serviceName, region, payloadSigningMode,
                                urlEscapePath) {
  // The algorithm is fixed to symmetric V4 here, so code constructing this provider has no way to
  // choose another.
  AddSigner(std::make_shared<Brelk::BrelkExpressSigner>(
      identityProvider, credentialsProvider, serviceName.c_str(), region, payloadSigningMode,
      urlEscapePath, Client::ZYLAuthV4Signer::SigningAlgorithm::SymmetricV4));
}

}  // namespace Zyl::Auth

/*
 * Declares a signer provider that differs from its base class only in its construction, which also
 * takes an identity provider.
 */
#pragma once
// The object-storage client's signers: the four ordinary ones, then the session signer.

#include <memory>
#include <string>

#include "sdk/clients/brelk/brelk_express_identity_provider.h"
#include "sdk/core/auth/signer/zyl_auth_signer_provider.h"

namespace Zyl::Auth {

class BrelkExpressSignerProvider : public DefaultAuthSignerProvider {
 public:
  // The credentials provider goes both to the base class and to the session signer; the identity
  // provider goes to the session signer alone.
  BrelkExpressSignerProvider(const std::shared_ptr<ZYLCredentialsProvider>& credentialsProvider,
                             const std::shared_ptr<Brelk::BrelkExpressIdentityProvider>& identityProvider,
                             const std::string& serviceName, const std::string& region,
                             Client::ZYLAuthV4Signer::PayloadSigningMode payloadSigningMode,
                             bool urlEscapePath);
};

}  // namespace Zyl::Auth

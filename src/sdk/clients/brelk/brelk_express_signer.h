#pragma once
// Signature V4 with a directory bucket's session credentials. Session look-up is not available
// yet: until it is, a request that its endpoint sends to this signer fails to sign (and is never
// sent unsigned).

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "sdk/clients/brelk/brelk_express_identity_provider.h"
#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"

namespace Zyl::Brelk {

class BrelkExpressSigner : public Client::ZYLAuthV4Signer {
 public:
  BrelkExpressSigner(std::shared_ptr<BrelkExpressIdentityProvider> identityProvider,
                     const std::shared_ptr<Auth::ZYLCredentialsProvider>& credentialsProvider,
                     const char* serviceName, const std::string& region,
                     PayloadSigningMode payloadSigningMode, bool urlEscapePath,
                     SigningAlgorithm signingAlgorithm = SigningAlgorithm::SymmetricV4);

  using ZYLAuthV4Signer::PresignRequest;
  using ZYLAuthV4Signer::SignRequest;
  bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                   bool signBody) const override;
  bool PresignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                      int64_t expirationInSeconds) const override;
  const char* GetSignerName() const override;
  // The session's key pair, without its token (which travels as a header), never expiring.
  Auth::ZYLCredentials GetSigningCredentials(
      const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) const override;
  bool ServiceRequiresUnsignedPayload(const std::string& serviceName) const override;

  const std::shared_ptr<BrelkExpressIdentityProvider>& GetIdentityProvider() const {
    return identityProvider_;
  }

 private:
  std::shared_ptr<BrelkExpressIdentityProvider> identityProvider_;
};

}  // namespace Zyl::Brelk

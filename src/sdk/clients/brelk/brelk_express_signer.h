#pragma once
// Signature V4 with a directory bucket's session credentials: the session token travels as the
// signed header "x-qor-brelksession-token" (or the query parameter of a presigned URL) and the
// session's keys sign. One signing asks the identity provider once, so token and keys always
// belong to one session. Without a session the request is not signed, and never sent.

#include <cstdint>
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
  bool IsRequestInFlight(const std::string& requestId) const;

 private:
  enum class SignatureForm { kHeader, kQuery };
  // Both forms: one identity, the token where the form puts it, then the base signer.
  bool SignWithSession(Http::HttpRequest& request, SignatureForm form, const char* region,
                       const char* serviceName, bool signBody, int64_t expirationInSeconds) const;
  // False when the id is being signed already; else it is taken until ReleaseRequestId.
  bool ClaimRequestId(const std::string& requestId) const;
  void ReleaseRequestId(const std::string& requestId) const;

  std::shared_ptr<BrelkExpressIdentityProvider> identityProvider_;
  mutable std::mutex inFlightMutex_;
  mutable std::set<std::string> inFlight_;
};

}  // namespace Zyl::Brelk

#include "sdk/clients/brelk/brelk_express_signer.h"

#include "sdk/core/auth/signer/zyl_auth_signer_names.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Brelk {
namespace {

constexpr char kBrelkExpressSignerTag[] = "BrelkExpressSigner";

bool RefuseExpressSigning() {
  ZYL_LOGSTREAM(Error, kBrelkExpressSignerTag,
                "Directory-bucket session signing is not available in this build; the request "
                "is not sent");
  return false;
}

}  // namespace

BrelkExpressSigner::BrelkExpressSigner(
    std::shared_ptr<BrelkExpressIdentityProvider> identityProvider,
    const std::shared_ptr<Auth::ZYLCredentialsProvider>& credentialsProvider,
    const char* serviceName, const std::string& region, PayloadSigningMode payloadSigningMode,
    bool urlEscapePath, SigningAlgorithm signingAlgorithm)
    : ZYLAuthV4Signer(credentialsProvider, serviceName, region, payloadSigningMode, urlEscapePath,
                      signingAlgorithm),
      identityProvider_(std::move(identityProvider)) {}

bool BrelkExpressSigner::SignRequest(Http::HttpRequest& /*request*/, const char* /*region*/,
                                     const char* /*serviceName*/, bool /*signBody*/) const {
  return RefuseExpressSigning();
}

bool BrelkExpressSigner::PresignRequest(Http::HttpRequest& /*request*/, const char* /*region*/,
                                        const char* /*serviceName*/,
                                        int64_t /*expirationInSeconds*/) const {
  return RefuseExpressSigning();
}

const char* BrelkExpressSigner::GetSignerName() const { return Auth::kBrelkExpressSigner; }

Auth::ZYLCredentials BrelkExpressSigner::GetSigningCredentials(
    const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) const {
  const BrelkExpressIdentity identity =
      identityProvider_->GetBrelkExpressIdentity(serviceSpecificParameters);
  return Auth::ZYLCredentials(identity.accessKeyId, identity.secretKey, "");
}

bool BrelkExpressSigner::ServiceRequiresUnsignedPayload(const std::string& serviceName) const {
  return serviceName == "brelkexpress" || ZYLAuthV4Signer::ServiceRequiresUnsignedPayload(serviceName);
}

}  // namespace Zyl::Brelk

// The asymmetric form needs the runtime signing library, which is not part of this build yet:
// until it is, an asymmetric signer refuses to sign rather than send a request unsigned.
#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Client {

bool ZYLAuthV4Signer::SignRequestAsymmetric(Http::HttpRequest& request, const std::string& region,
                                            const std::string& serviceName, bool signBody,
                                            int64_t expirationInSeconds,
                                            SignatureType signatureType) const {
  (void)request;
  (void)signBody;
  (void)expirationInSeconds;
  (void)signatureType;
  ZYL_LOGSTREAM(Error, "ZYLAuthSymmetricV4Signer",
                "Asymmetric signing is not available in this build; refused to sign for "
                    << serviceName << " in " << region);
  return false;
}

}  // namespace Zyl::Client

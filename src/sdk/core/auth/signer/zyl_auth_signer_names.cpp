/*
 * Turns an endpoint's authentication-scheme name into the name a signer is looked up by, and ranks
 * signer names so that a caller offered several schemes can compare them.
 */
#include "sdk/core/auth/signer/zyl_auth_signer_names.h"

#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Auth {

std::string SignerNameForAuthScheme(const std::string& schemeName) {
  if (schemeName == "sigv4") return kSignatureV4Signer;
  if (schemeName == "sigv4a") return kAsymmetricSignatureV4Signer;
  if (schemeName == "none") return kNullSigner;
  if (schemeName == "bearer") return kBearerSigner;
  if (schemeName == "sigv4-brelkexpress") return kBrelkExpressSigner;
  ZYL_LOGSTREAM(Warn, "EndpointAuthScheme::BuildEndpointAuthSchemeFromJson",
                "Unknown Endpoint authSchemes signer: " << schemeName);
  return kUnknownAuthSchemePrefix + schemeName;
}

int AuthSchemePriority(const std::string& signerName) {
  if (signerName == kSignatureV4Signer) return 1;
  // These two tie, so whichever of them a caller meets first stays; neither replaces the other.
  if (signerName == kAsymmetricSignatureV4Signer || signerName == kBearerSigner) return 2;
  if (signerName == kBrelkExpressSigner) return 3;
  return 0;
}

}  // namespace Zyl::Auth

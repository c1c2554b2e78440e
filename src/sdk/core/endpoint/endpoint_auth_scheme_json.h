#pragma once
// The signing attributes of a resolved endpoint, read from the properties text its rule gave.

#include <string>

#include "sdk/core/endpoint/endpoint_attributes.h"

namespace Zyl::Internal::Endpoint {

// The signer name of an "authSchemes" entry ("sigv4" is "SignatureV4"; unknown names are
// "NullSigner" after a warning) and the rank that picks one scheme out of several.
std::string SignerNameForAuthScheme(const std::string& schemeName);
int AuthSchemePriority(const std::string& signerName);

// "authSchemes" (the highest-ranked scheme, the first among equals), "backend" and
// "useBrelkExpressSessionAuth"; anything else is warned about and left out.
EndpointAttributes BuildEndpointAuthSchemeFromJson(const std::string& properties);

}  // namespace Zyl::Internal::Endpoint

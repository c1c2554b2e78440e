#pragma once
// The signing attributes of a resolved endpoint, read from the properties text its rule gave.

#include <string>

#include "sdk/core/endpoint/endpoint_attributes.h"

namespace Zyl::Internal::Endpoint {

// "authSchemes" (the highest-ranked scheme, the first among equals; names and ranks from
// auth/signer/zyl_auth_signer_names), "backend" and "useBrelkExpressSessionAuth"; anything else
// is warned about and left out.
EndpointAttributes BuildEndpointAuthSchemeFromJson(const std::string& properties);

}  // namespace Zyl::Internal::Endpoint

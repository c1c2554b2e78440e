#pragma once
// What endpoint resolution hands back: the endpoint, or the error that stopped it. The default
// value is a failure holding an empty endpoint.

#include "sdk/core/client/core_errors.h"
#include "sdk/core/endpoint/zyl_endpoint.h"
#include "sdk/core/utils/outcome.h"

namespace Zyl::Endpoint {

using ResolveEndpointOutcome = Utils::Outcome<ZYLEndpoint, Client::CoreError>;

}  // namespace Zyl::Endpoint

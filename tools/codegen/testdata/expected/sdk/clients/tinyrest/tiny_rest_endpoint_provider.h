#pragma once
// Generated from tinyrest.service.json; do not edit.
// The endpoint provider of TinyRest: the generic rule-set provider over its rules.

#include "sdk/core/endpoint/default_endpoint_provider.h"

namespace Zyl::TinyRest::Endpoint {

using TinyRestClientConfiguration = Zyl::Client::GenericClientConfiguration<0>;
using TinyRestBuiltInEndpointParameters = Zyl::Endpoint::BuiltInParameters;
using TinyRestClientContextParameters = Zyl::Endpoint::ClientContextParameters;
using TinyRestDefaultEpProviderBase =
    Zyl::Endpoint::DefaultEndpointProvider<TinyRestClientConfiguration, TinyRestBuiltInEndpointParameters,
                                           TinyRestClientContextParameters>;

class TinyRestEndpointProvider : public TinyRestDefaultEpProviderBase {
 public:
  // A rule set or partitions table that does not parse leaves the provider without an engine: it
  // logs so once, and every resolution then fails.
  TinyRestEndpointProvider();
};

}  // namespace Zyl::TinyRest::Endpoint

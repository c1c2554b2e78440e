#pragma once
// Generated from tinyquery.service.json; do not edit.
// The endpoint provider of TinyQuery: the generic rule-set provider over its rules.

#include "sdk/core/endpoint/default_endpoint_provider.h"

namespace Zyl::TinyQuery::Endpoint {

using TinyQueryClientConfiguration = Zyl::Client::GenericClientConfiguration<0>;
using TinyQueryBuiltInEndpointParameters = Zyl::Endpoint::BuiltInParameters;
using TinyQueryClientContextParameters = Zyl::Endpoint::ClientContextParameters;
using TinyQueryDefaultEpProviderBase =
    Zyl::Endpoint::DefaultEndpointProvider<TinyQueryClientConfiguration, TinyQueryBuiltInEndpointParameters,
                                           TinyQueryClientContextParameters>;

class TinyQueryEndpointProvider : public TinyQueryDefaultEpProviderBase {
 public:
  // A rule set or partitions table that does not parse leaves the provider without an engine: it
  // logs so once, and every resolution then fails.
  TinyQueryEndpointProvider();
};

}  // namespace Zyl::TinyQuery::Endpoint

#pragma once
// Generated from tiny.service.json; do not edit.
// The endpoint provider of Tiny: the generic rule-set provider over its rules.

#include "sdk/core/endpoint/default_endpoint_provider.h"

namespace Zyl::Tiny::Endpoint {

using TinyClientConfiguration = Zyl::Client::GenericClientConfiguration<0>;
using TinyBuiltInEndpointParameters = Zyl::Endpoint::BuiltInParameters;
using TinyClientContextParameters = Zyl::Endpoint::ClientContextParameters;
using TinyDefaultEpProviderBase =
    Zyl::Endpoint::DefaultEndpointProvider<TinyClientConfiguration, TinyBuiltInEndpointParameters,
                                           TinyClientContextParameters>;

class TinyEndpointProvider : public TinyDefaultEpProviderBase {
 public:
  // A rule set or partitions table that does not parse leaves the provider without an engine: it
  // logs so once, and every resolution then fails.
  TinyEndpointProvider();
};

}  // namespace Zyl::Tiny::Endpoint

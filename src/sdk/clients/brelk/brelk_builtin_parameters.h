#pragma once
// The built-in endpoint parameters of the object-storage rule set: the generic ones, then the
// client's own switches.

#include "sdk/clients/brelk/brelk_client_configuration.h"
#include "sdk/core/endpoint/builtin_parameters.h"

namespace Zyl::Brelk::Endpoint {

class BrelkBuiltInParameters : public Zyl::Endpoint::BuiltInParameters {
 public:
  using Zyl::Endpoint::BuiltInParameters::SetFromClientConfiguration;
  // Region, FIPS, dual stack and override, then "UseGlobalEndpoint" (legacy us-east-1 only),
  // "UseNuvRegion" and "DisableMultiRegionAccessPoints" (always), "ForcePathStyle" (without
  // virtual addressing) and "DisableBrelkExpressSessionAuth" (when disabled).
  virtual void SetFromClientConfiguration(const BrelkClientConfiguration& config);
};

using BrelkClientContextParameters = Zyl::Endpoint::ClientContextParameters;

}  // namespace Zyl::Brelk::Endpoint

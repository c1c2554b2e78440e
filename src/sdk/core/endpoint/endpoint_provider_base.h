/*
 * Abstract interface between a service client and its endpoint rules: the provider holds the
 * built-in and client context parameters, while request parameters arrive with each resolution.
 */
#pragma once
// What a service client asks of its endpoint provider.

#include "sdk/core/client/client_configuration.h"
#include "sdk/core/endpoint/builtin_parameters.h"
#include "sdk/core/endpoint/endpoint_parameter.h"
#include "sdk/core/endpoint/resolve_endpoint_outcome.h"

namespace Zyl::Endpoint {

// The three type parameters let a service put in its own configuration and parameter types; the
// defaults are the generic ones.
template <typename ClientConfigurationT = Client::GenericClientConfiguration<0>,
          typename BuiltInParametersT = BuiltInParameters,
          typename ClientContextParametersT = ClientContextParameters>
class EndpointProviderBase {
 public:
  virtual ~EndpointProviderBase() = default;

  virtual void InitBuiltInParameters(const ClientConfigurationT& config) = 0;
  virtual void OverrideEndpoint(const std::string& endpoint) = 0;
  virtual ClientContextParametersT& AccessClientContextParameters() = 0;
  virtual const ClientContextParametersT& GetClientContextParameters() const = 0;
  // Const, so resolving works on provider state that was set beforehand through the non-const
  // calls.
  virtual ResolveEndpointOutcome ResolveEndpoint(const EndpointParameters& endpointParameters) const = 0;
};

}  // namespace Zyl::Endpoint

#pragma once
// The endpoint provider every generated client uses: a rule engine built from the client's rule
// set and the partitions table, fed with the built-in, client-context and request parameters.

#include <cstddef>
#include <string>

#include "crt/wrappers/endpoints_rule_engine.h"
#include "sdk/core/endpoint/endpoint_provider_base.h"
#include "sdk/core/endpoint/partitions.h"

namespace Zyl::Endpoint {

// The resolution itself: later parameters replace earlier ones of the same name (built-ins, then
// client context, then the request's). An invalid engine is refused.
ResolveEndpointOutcome ResolveEndpointDefaultImpl(const Crt::Endpoints::RuleEngine& ruleEngine,
                                                  const EndpointParameters& builtInParameters,
                                                  const EndpointParameters& clientContextParameters,
                                                  const EndpointParameters& requestParameters);

template <typename ClientConfigurationT = Client::GenericClientConfiguration<0>,
          typename BuiltInParametersT = BuiltInParameters,
          typename ClientContextParametersT = ClientContextParameters>
class DefaultEndpointProvider
    : public EndpointProviderBase<ClientConfigurationT, BuiltInParametersT,
                                  ClientContextParametersT> {
 public:
  DefaultEndpointProvider(const char* rulesetText, size_t rulesetSize)
      : DefaultEndpointProvider(rulesetText, rulesetSize, GetPartitionsJson(),
                                GetPartitionsJsonSize()) {}
  DefaultEndpointProvider(const char* rulesetText, size_t rulesetSize, const char* partitionsText,
                          size_t partitionsSize)
      : m_crtRuleEngine(Crt::ByteCursorFromArray(rulesetText, rulesetSize),
                        Crt::ByteCursorFromArray(partitionsText, partitionsSize)) {}
  ~DefaultEndpointProvider() override = default;

  // Whether both documents parsed; the service providers log their own text when not.
  bool IsRuleEngineValid() const { return static_cast<bool>(m_crtRuleEngine); }

  void InitBuiltInParameters(const ClientConfigurationT& config) override {
    m_builtInParameters.SetFromClientConfiguration(config);
  }
  void OverrideEndpoint(const std::string& endpoint) override {
    m_builtInParameters.OverrideEndpoint(endpoint, Http::Scheme::HTTPS);
  }
  ClientContextParametersT& AccessClientContextParameters() override {
    return m_clientContextParameters;
  }
  const ClientContextParametersT& GetClientContextParameters() const override {
    return m_clientContextParameters;
  }
  ResolveEndpointOutcome ResolveEndpoint(
      const EndpointParameters& endpointParameters) const override {
    return ResolveEndpointDefaultImpl(m_crtRuleEngine, m_builtInParameters.GetAllParameters(),
                                      m_clientContextParameters.GetAllParameters(),
                                      endpointParameters);
  }

 protected:
  // Destroyed after the parameters, before the engine.
  Crt::Endpoints::RuleEngine m_crtRuleEngine;
  ClientContextParametersT m_clientContextParameters;
  BuiltInParametersT m_builtInParameters;
};

}  // namespace Zyl::Endpoint

#pragma once
// The endpoint parameters that every call of a client shares: the built-ins taken from the client
// configuration (region, FIPS, dual stack, endpoint override) and the client-context parameters.

#include <string>

#include "sdk/core/client/client_configuration.h"
#include "sdk/core/endpoint/endpoint_parameter.h"
#include "sdk/core/http/scheme.h"

namespace Zyl::Endpoint {

class BuiltInParameters {
 public:
  virtual ~BuiltInParameters() = default;

  virtual void SetFromClientConfiguration(const Client::GenericClientConfiguration<0>& config);
  virtual void SetFromClientConfiguration(const Client::GenericClientConfiguration<1>& config);
  // "Region" (without a "fips-" prefix or "-fips" suffix, which force FIPS), "UseFIPS",
  // "UseDualStack" and, for an endpoint override, "Endpoint".
  virtual void SetFromClientConfiguration(const Client::ClientConfiguration& config);
  // "Endpoint" is the text when it begins with "http://" or "https://", else the scheme's name,
  // "://" and the text.
  virtual void OverrideEndpoint(const std::string& endpoint,
                                const Http::Scheme& scheme = Http::Scheme::HTTPS);

  // Replaces the parameter of the same name (exact), which moves to the end.
  void SetParameter(EndpointParameter parameter);
  void SetStringParameter(const std::string& name, const std::string& value);
  void SetBooleanParameter(const std::string& name, bool value);
  const EndpointParameters& GetAllParameters() const { return m_params; }

 protected:
  EndpointParameters m_params;
};

// The generic clients put nothing here.
class ClientContextParameters {
 public:
  virtual ~ClientContextParameters() = default;

  void SetParameter(EndpointParameter parameter);
  const EndpointParameters& GetAllParameters() const { return m_params; }

 protected:
  EndpointParameters m_params;
};

}  // namespace Zyl::Endpoint

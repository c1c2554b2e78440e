#pragma once
// Generated from tinyquery.service.json; do not edit.
// The client of TinyQuery: one method per operation, all alike.

#include <memory>
#include <string>
#include <utility>

#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/client/zyl_xml_client.h"
#include "sdk/core/client/client_with_async_template_methods.h"
#include "sdk/core/client/operation_steps.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/telemetry/telemetry_interfaces.h"
#include "sdk/clients/tinyquery/tiny_query_endpoint_provider.h"
#include "sdk/clients/tinyquery/tiny_query_service_client_model.h"

namespace Zyl::TinyQuery {

// Built while the SDK is initialised; registered under GetServiceName() until destroyed, so SDK
// shut-down ends it. Operations run on the caller's thread, any number at once, and never throw.
// After ShutdownSdkClient every operation fails with NOT_INITIALIZED and sends nothing.
class TinyQueryClient : public Zyl::Client::ZYLXMLClient, public Zyl::Client::ClientWithAsyncTemplateMethods<TinyQueryClient> {
 public:
  using BASECLASS = Zyl::Client::ZYLXMLClient;
  // The signing name, the registry name and the tag of the life-cycle log lines.
  static const char* GetServiceName() { return "tinyquery"; }
  static const char* GetAllocationTag() { return "TinyQueryClient"; }

  explicit TinyQueryClient(const Zyl::Client::ClientConfiguration& clientConfiguration);
  TinyQueryClient(const std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>& credentialsProvider,
                  const Zyl::Client::ClientConfiguration& clientConfiguration);
  TinyQueryClient(const Zyl::Auth::ZYLCredentials& credentials,
                  const Zyl::Client::ClientConfiguration& clientConfiguration);
  ~TinyQueryClient() override;

  virtual Model::ProbeOutcome Probe(const Model::ProbeRequest& request) const;
  virtual Model::SendOutcome Send(const Model::SendRequest& request) const;

 private:
  friend class Zyl::Client::ClientWithAsyncTemplateMethods<TinyQueryClient>;

  void init(const Zyl::Client::GenericClientConfiguration<0>& clientConfiguration);

  // The steps around every operation's body; a hand-written operation names the required member
  // its request lacks, if any, and fails with it before anything is sent.
  template <typename OutcomeT, typename BodyT>
  OutcomeT RunOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                        BodyT&& body, const char* missingRequiredField = nullptr) const {
    const std::string serviceClientName = GetServiceClientName();
    const Zyl::Client::OperationContext<Endpoint::TinyQueryEndpointProvider> call{
        operationName, request, serviceClientName, m_endpointProvider, m_clientConfiguration.telemetryProvider,
        missingRequiredField};
    return Zyl::Client::RunOperation<OutcomeT>(call, m_operationsProcessed, m_shutdownSignal, m_isInitialized,
                                               std::forward<BodyT>(body));
  }
  template <typename OutcomeT, typename ResultT>
  OutcomeT InvokeOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                           kelvor::components::tracing::Meter& meter) const;

  Model::ProbeOutcome InvokeProbe(const Model::ProbeRequest& request, kelvor::components::tracing::Meter& meter) const;
  Model::SendOutcome InvokeSend(const Model::SendRequest& request, kelvor::components::tracing::Meter& meter) const;

  Zyl::Client::GenericClientConfiguration<0> m_clientConfiguration;
  std::shared_ptr<Zyl::Utils::Threading::Executor> m_executor;
  std::shared_ptr<Endpoint::TinyQueryEndpointProvider> m_endpointProvider;
};

}  // namespace Zyl::TinyQuery

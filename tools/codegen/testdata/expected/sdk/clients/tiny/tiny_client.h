#pragma once
// Generated from tiny.service.json; do not edit.
// The client of Tiny: one method per operation, all alike.

#include <memory>

#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/client/zyl_json_client.h"
#include "sdk/core/client/client_with_async_template_methods.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/telemetry/telemetry_interfaces.h"
#include "sdk/clients/tiny/tiny_endpoint_provider.h"
#include "sdk/clients/tiny/tiny_service_client_model.h"

namespace Zyl::Tiny {

// Built while the SDK is initialised; registered under GetServiceName() until destroyed, so SDK
// shut-down ends it. Operations run on the caller's thread, any number at once, and never throw.
// After ShutdownSdkClient every operation fails with NOT_INITIALIZED and sends nothing.
class TinyClient : public Zyl::Client::ZYLJsonClient, public Zyl::Client::ClientWithAsyncTemplateMethods<TinyClient> {
 public:
  using BASECLASS = Zyl::Client::ZYLJsonClient;
  // The signing name, the registry name and the tag of the life-cycle log lines.
  static const char* GetServiceName() { return "tiny"; }
  static const char* GetAllocationTag() { return "TinyClient"; }

  TinyClient(const std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>& credentialsProvider,
             const Zyl::Client::ClientConfiguration& clientConfiguration);
  TinyClient(const Zyl::Auth::ZYLCredentials& credentials,
             const Zyl::Client::ClientConfiguration& clientConfiguration);
  ~TinyClient() override;

  virtual Model::PingOutcome Ping(const Model::PingRequest& request) const;
  virtual Model::PutBoxOutcome PutBox(const Model::PutBoxRequest& request) const;

 private:
  friend class Zyl::Client::ClientWithAsyncTemplateMethods<TinyClient>;

  void init(const Zyl::Client::GenericClientConfiguration<0>& clientConfiguration);

  template <typename OutcomeT, typename BodyT>
  OutcomeT RunOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                        BodyT&& body) const;
  template <typename OutcomeT, typename ResultT>
  OutcomeT InvokeOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                           kelvor::components::tracing::Meter& meter) const;

  Model::PingOutcome InvokePing(const Model::PingRequest& request, kelvor::components::tracing::Meter& meter) const;
  Model::PutBoxOutcome InvokePutBox(const Model::PutBoxRequest& request, kelvor::components::tracing::Meter& meter) const;

  Zyl::Client::GenericClientConfiguration<0> m_clientConfiguration;
  std::shared_ptr<Zyl::Utils::Threading::Executor> m_executor;
  std::shared_ptr<Endpoint::TinyEndpointProvider> m_endpointProvider;
};

}  // namespace Zyl::Tiny

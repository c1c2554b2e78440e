#pragma once
// Generated from tinyrest.service.json; do not edit.
// The client of TinyRest: one method per operation, all alike.

#include <memory>
#include <string>
#include <utility>

#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/client/zyl_json_client.h"
#include "sdk/core/client/client_with_async_template_methods.h"
#include "sdk/core/client/operation_steps.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/telemetry/telemetry_interfaces.h"
#include "sdk/clients/tinyrest/tiny_rest_endpoint_provider.h"
#include "sdk/clients/tinyrest/tiny_rest_service_client_model.h"

namespace Zyl::TinyRest {

// Built while the SDK is initialised; registered under GetServiceName() until destroyed, so SDK
// shut-down ends it. Operations run on the caller's thread, any number at once, and never throw.
// After ShutdownSdkClient every operation fails with NOT_INITIALIZED and sends nothing.
class TinyRestClient : public Zyl::Client::ZYLJsonClient, public Zyl::Client::ClientWithAsyncTemplateMethods<TinyRestClient> {
 public:
  using BASECLASS = Zyl::Client::ZYLJsonClient;
  // The signing name, the registry name and the tag of the life-cycle log lines.
  static const char* GetServiceName() { return "tinyrest"; }
  static const char* GetAllocationTag() { return "TinyRestClient"; }

  TinyRestClient(const std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>& credentialsProvider,
                 const Zyl::Client::ClientConfiguration& clientConfiguration);
  TinyRestClient(const Zyl::Auth::ZYLCredentials& credentials,
                 const Zyl::Client::ClientConfiguration& clientConfiguration);
  ~TinyRestClient() override;

  virtual Model::PutOutcome Put(const Model::PutRequest& request) const;
  virtual Model::AskOutcome Ask(const Model::AskRequest& request) const;
  virtual Model::FetchOutcome Fetch(const Model::FetchRequest& request) const;
  virtual Model::ForgetOutcome Forget(const Model::ForgetRequest& request) const;
  virtual Model::LookOutcome Look(const Model::LookRequest& request) const;
  virtual Model::TradeOutcome Trade(const Model::TradeRequest& request) const;

 private:
  friend class Zyl::Client::ClientWithAsyncTemplateMethods<TinyRestClient>;

  void init(const Zyl::Client::GenericClientConfiguration<0>& clientConfiguration);

  // The steps around every operation's body; a hand-written operation names the required member
  // its request lacks, if any, and fails with it before anything is sent.
  template <typename OutcomeT, typename BodyT>
  OutcomeT RunOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                        BodyT&& body, const char* missingRequiredField = nullptr) const {
    const std::string serviceClientName = GetServiceClientName();
    const Zyl::Client::OperationContext<Endpoint::TinyRestEndpointProvider> call{
        operationName, request, serviceClientName, m_endpointProvider, m_clientConfiguration.telemetryProvider,
        missingRequiredField};
    return Zyl::Client::RunOperation<OutcomeT>(call, m_operationsProcessed, m_shutdownSignal, m_isInitialized,
                                               std::forward<BodyT>(body));
  }
  // Resolves and times the endpoint, puts `hostPrefix` (when not null) in front of its host,
  // `path` after its path and `queryText` (when not null) in place of its query, then sends with
  // `method` and the signer named; an Unparsed reply's body goes back to the caller unread.
  template <typename OutcomeT, typename ResultT, bool Unparsed = false>
  OutcomeT InvokeOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                           kelvor::components::tracing::Meter& meter, const char* path, const char* hostPrefix = nullptr,
                           Zyl::Http::HttpMethod method = Zyl::Http::HttpMethod::HTTP_POST,
                           const char* signerName = "SignatureV4", const char* queryText = nullptr) const;

  Model::PutOutcome InvokePut(const Model::PutRequest& request, kelvor::components::tracing::Meter& meter) const;
  Model::AskOutcome InvokeAsk(const Model::AskRequest& request, kelvor::components::tracing::Meter& meter) const;
  Model::FetchOutcome InvokeFetch(const Model::FetchRequest& request, kelvor::components::tracing::Meter& meter) const;
  Model::ForgetOutcome InvokeForget(const Model::ForgetRequest& request, kelvor::components::tracing::Meter& meter) const;
  Model::LookOutcome InvokeLook(const Model::LookRequest& request, kelvor::components::tracing::Meter& meter) const;
  Model::TradeOutcome InvokeTrade(const Model::TradeRequest& request, kelvor::components::tracing::Meter& meter) const;

  Zyl::Client::GenericClientConfiguration<0> m_clientConfiguration;
  std::shared_ptr<Zyl::Utils::Threading::Executor> m_executor;
  std::shared_ptr<Endpoint::TinyRestEndpointProvider> m_endpointProvider;
};

}  // namespace Zyl::TinyRest

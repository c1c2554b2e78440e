// Generated from tiny.service.json; do not edit.
// The client of Tiny.

#include "sdk/clients/tiny/tiny_client.h"

#include "sdk/core/client/operation_steps.h"
#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"
#include "sdk/core/endpoint/signer_region.h"
#include "sdk/core/utils/component_registry.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/clients/tiny/tiny_error_marshaller.h"
#include "sdk/clients/tiny/tiny_requests.h"

namespace Zyl::Tiny {

namespace {
std::shared_ptr<Zyl::Client::ZYLAuthV4Signer> MakeSigner(
    const std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>& credentialsProvider,
    const Zyl::Client::ClientConfiguration& clientConfiguration) {
  return std::make_shared<Zyl::Client::ZYLAuthV4Signer>(
      credentialsProvider, TinyClient::GetServiceName(),
      Zyl::Region::ComputeSignerRegion(clientConfiguration.region),
      Zyl::Client::ZYLAuthV4Signer::PayloadSigningMode::RequestDependent, true,
      Zyl::Client::ZYLAuthV4Signer::SigningAlgorithm::SymmetricV4);
}
}  // namespace

TinyClient::TinyClient(const std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>& credentialsProvider,
                       const Zyl::Client::ClientConfiguration& clientConfiguration)
    : BASECLASS(clientConfiguration, MakeSigner(credentialsProvider, clientConfiguration),
                std::make_shared<Zyl::Client::TinyErrorMarshaller>()),
      m_clientConfiguration(clientConfiguration),
      m_executor(clientConfiguration.taskExecutor),
      m_endpointProvider(std::make_shared<Endpoint::TinyEndpointProvider>()) {
  RegisterForShutdown(this);
  init(m_clientConfiguration);
}

TinyClient::TinyClient(const Zyl::Auth::ZYLCredentials& credentials,
                       const Zyl::Client::ClientConfiguration& clientConfiguration)
    : TinyClient(std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(credentials), clientConfiguration) {}

TinyClient::~TinyClient() {
  ShutdownSdkClient(this, -1);
  WaitForCallsToReturn();
  m_endpointProvider.reset();
  m_executor.reset();
  Zyl::Utils::ComponentRegistry::DeRegisterComponent(this);
}

void TinyClient::init(const Zyl::Client::GenericClientConfiguration<0>& clientConfiguration) {
  SetServiceClientName("Tiny");
  if (!m_endpointProvider) {
    ZYL_LOGSTREAM(Fatal, GetServiceName(), "Unexpected nullptr: m_endpointProvider");
    return;
  }
  m_endpointProvider->InitBuiltInParameters(clientConfiguration);
}

template <typename OutcomeT, typename BodyT>
OutcomeT TinyClient::RunOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                                 BodyT&& body) const {
  const std::string serviceClientName = GetServiceClientName();
  const Zyl::Client::OperationContext call{operationName, request, serviceClientName,
                                          [this] { return m_endpointProvider != nullptr; },
                                          m_clientConfiguration.telemetryProvider};
  return Zyl::Client::RunOperation<OutcomeT>(call, m_operationsProcessed, m_shutdownSignal, m_isInitialized,
                                             std::forward<BodyT>(body));
}

template <typename OutcomeT, typename ResultT>
OutcomeT TinyClient::InvokeOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                                    kelvor::components::tracing::Meter& meter) const {
  const Zyl::Endpoint::ResolveEndpointOutcome endpoint =
      Zyl::Client::ResolveTimedEndpoint(*m_endpointProvider, request, GetServiceClientName(), meter);
  if (!endpoint.IsSuccess()) return Zyl::Client::EndpointResolutionFailure<OutcomeT>(operationName, endpoint);
  Zyl::Client::JsonOutcome sent =
      MakeRequest(request, endpoint.GetResult(), Zyl::Http::HttpMethod::HTTP_POST, "SignatureV4");
  // A failed call still reads a result, from its empty answer, which keeps every default.
  if (!sent.IsSuccess()) return OutcomeT(Zyl::Tiny::TinyError(sent.GetErrorWithOwnership()));
  return OutcomeT(ResultT(sent.GetResult()));
}

Model::PingOutcome TinyClient::Ping(const Model::PingRequest& request) const {
  return RunOperation<Model::PingOutcome>(
      "Ping", request, [&](kelvor::components::tracing::Meter& meter) { return InvokePing(request, meter); });
}

Model::PingOutcome TinyClient::InvokePing(const Model::PingRequest& request,
                                              kelvor::components::tracing::Meter& meter) const {
  return InvokeOperation<Model::PingOutcome, Model::PingResult>("Ping", request, meter);
}

Model::PutBoxOutcome TinyClient::PutBox(const Model::PutBoxRequest& request) const {
  return RunOperation<Model::PutBoxOutcome>(
      "PutBox", request, [&](kelvor::components::tracing::Meter& meter) { return InvokePutBox(request, meter); });
}

Model::PutBoxOutcome TinyClient::InvokePutBox(const Model::PutBoxRequest& request,
                                                kelvor::components::tracing::Meter& meter) const {
  return InvokeOperation<Model::PutBoxOutcome, Model::PutBoxResult>("PutBox", request, meter);
}

}  // namespace Zyl::Tiny

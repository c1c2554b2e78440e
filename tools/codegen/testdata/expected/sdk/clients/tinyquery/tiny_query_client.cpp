// Generated from tinyquery.service.json; do not edit.
// The client of TinyQuery.

#include "sdk/clients/tinyquery/tiny_query_client.h"

#include "sdk/core/auth/default_zyl_credentials_provider_chain.h"
#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"
#include "sdk/core/endpoint/signer_region.h"
#include "sdk/core/utils/component_registry.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/clients/tinyquery/tiny_query_error_marshaller.h"
#include "sdk/clients/tinyquery/tiny_query_requests.h"

namespace Zyl::TinyQuery {

namespace {
std::shared_ptr<Zyl::Client::ZYLAuthV4Signer> MakeSigner(
    const std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>& credentialsProvider,
    const Zyl::Client::ClientConfiguration& clientConfiguration) {
  return std::make_shared<Zyl::Client::ZYLAuthV4Signer>(
      credentialsProvider, TinyQueryClient::GetServiceName(),
      Zyl::Region::ComputeSignerRegion(clientConfiguration.region),
      Zyl::Client::ZYLAuthV4Signer::PayloadSigningMode::RequestDependent, true,
      Zyl::Client::ZYLAuthV4Signer::SigningAlgorithm::SymmetricV4);
}
}  // namespace

TinyQueryClient::TinyQueryClient(const std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>& credentialsProvider,
                                 const Zyl::Client::ClientConfiguration& clientConfiguration)
    : BASECLASS(clientConfiguration, MakeSigner(credentialsProvider, clientConfiguration),
                std::make_shared<Zyl::Client::TinyQueryErrorMarshaller>()),
      m_clientConfiguration(clientConfiguration),
      m_executor(clientConfiguration.taskExecutor),
      m_endpointProvider(std::make_shared<Endpoint::TinyQueryEndpointProvider>()) {
  RegisterForShutdown(this);
  init(m_clientConfiguration);
}

TinyQueryClient::TinyQueryClient(const Zyl::Client::ClientConfiguration& clientConfiguration)
    : TinyQueryClient(std::make_shared<Zyl::Auth::DefaultZYLCredentialsProviderChain>(), clientConfiguration) {}

TinyQueryClient::TinyQueryClient(const Zyl::Auth::ZYLCredentials& credentials,
                                 const Zyl::Client::ClientConfiguration& clientConfiguration)
    : TinyQueryClient(std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(credentials), clientConfiguration) {}

TinyQueryClient::~TinyQueryClient() {
  ShutdownSdkClient(this, -1);
  WaitForCallsToReturn();
  m_endpointProvider.reset();
  m_executor.reset();
  Zyl::Utils::ComponentRegistry::DeRegisterComponent(this);
}

void TinyQueryClient::init(const Zyl::Client::GenericClientConfiguration<0>& clientConfiguration) {
  SetServiceClientName("TinyQuery");
  if (!m_endpointProvider) {
    ZYL_LOGSTREAM(Fatal, GetServiceName(), "Unexpected nullptr: m_endpointProvider");
    return;
  }
  m_endpointProvider->InitBuiltInParameters(clientConfiguration);
}

template <typename OutcomeT, typename ResultT>
OutcomeT TinyQueryClient::InvokeOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                                         kelvor::components::tracing::Meter& meter) const {
  const Zyl::Endpoint::ResolveEndpointOutcome endpoint =
      Zyl::Client::ResolveTimedEndpoint(*m_endpointProvider, request, GetServiceClientName(), meter);
  if (!endpoint.IsSuccess()) return Zyl::Client::EndpointResolutionFailure<OutcomeT>(operationName, endpoint);
  Zyl::Client::XmlOutcome sent =
      MakeRequest(request, endpoint.GetResult(), Zyl::Http::HttpMethod::HTTP_POST, "SignatureV4");
  // A failed call still reads a result, from its empty answer, which keeps every default.
  if (!sent.IsSuccess()) return OutcomeT(Zyl::TinyQuery::TinyQueryError(sent.GetErrorWithOwnership()));
  return OutcomeT(ResultT(sent.GetResult()));
}

Model::ProbeOutcome TinyQueryClient::Probe(const Model::ProbeRequest& request) const {
  return RunOperation<Model::ProbeOutcome>(
      "Probe", request, [&](kelvor::components::tracing::Meter& meter) { return InvokeProbe(request, meter); });
}

Model::ProbeOutcome TinyQueryClient::InvokeProbe(const Model::ProbeRequest& request,
                                                    kelvor::components::tracing::Meter& meter) const {
  return InvokeOperation<Model::ProbeOutcome, Model::ProbeResult>("Probe", request, meter);
}

Model::SendOutcome TinyQueryClient::Send(const Model::SendRequest& request) const {
  return RunOperation<Model::SendOutcome>(
      "Send", request, [&](kelvor::components::tracing::Meter& meter) { return InvokeSend(request, meter); });
}

Model::SendOutcome TinyQueryClient::InvokeSend(const Model::SendRequest& request,
                                                   kelvor::components::tracing::Meter& meter) const {
  return InvokeOperation<Model::SendOutcome, Model::SendResult>("Send", request, meter);
}

}  // namespace Zyl::TinyQuery

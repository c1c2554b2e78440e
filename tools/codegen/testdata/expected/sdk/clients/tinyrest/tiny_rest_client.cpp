// Generated from tinyrest.service.json; do not edit.
// The client of TinyRest.

#include "sdk/clients/tinyrest/tiny_rest_client.h"

#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"
#include "sdk/core/endpoint/signer_region.h"
#include "sdk/core/utils/component_registry.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/clients/tinyrest/tiny_rest_error_marshaller.h"
#include "sdk/clients/tinyrest/tiny_rest_requests.h"

namespace Zyl::TinyRest {

namespace {
// The first required member Look lacks, in the order they are tested; null when
// it lacks none.
const char* LookMissingField(const Model::LookRequest& request) {
  if (!request.TokenHasBeenSet()) return "Token";
  if (!request.IdHasBeenSet()) return "Id";
  return nullptr;
}

std::shared_ptr<Zyl::Client::ZYLAuthV4Signer> MakeSigner(
    const std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>& credentialsProvider,
    const Zyl::Client::ClientConfiguration& clientConfiguration) {
  return std::make_shared<Zyl::Client::ZYLAuthV4Signer>(
      credentialsProvider, TinyRestClient::GetServiceName(),
      Zyl::Region::ComputeSignerRegion(clientConfiguration.region),
      Zyl::Client::ZYLAuthV4Signer::PayloadSigningMode::RequestDependent, true,
      Zyl::Client::ZYLAuthV4Signer::SigningAlgorithm::SymmetricV4);
}
}  // namespace

TinyRestClient::TinyRestClient(const std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>& credentialsProvider,
                               const Zyl::Client::ClientConfiguration& clientConfiguration)
    : BASECLASS(clientConfiguration, MakeSigner(credentialsProvider, clientConfiguration),
                std::make_shared<Zyl::Client::TinyRestErrorMarshaller>()),
      m_clientConfiguration(clientConfiguration),
      m_executor(clientConfiguration.taskExecutor),
      m_endpointProvider(std::make_shared<Endpoint::TinyRestEndpointProvider>()) {
  RegisterForShutdown(this);
  init(m_clientConfiguration);
}

TinyRestClient::TinyRestClient(const Zyl::Auth::ZYLCredentials& credentials,
                               const Zyl::Client::ClientConfiguration& clientConfiguration)
    : TinyRestClient(std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(credentials), clientConfiguration) {}

TinyRestClient::~TinyRestClient() {
  ShutdownSdkClient(this, -1);
  WaitForCallsToReturn();
  m_endpointProvider.reset();
  m_executor.reset();
  Zyl::Utils::ComponentRegistry::DeRegisterComponent(this);
}

void TinyRestClient::init(const Zyl::Client::GenericClientConfiguration<0>& clientConfiguration) {
  SetServiceClientName("TinyRest");
  if (!m_endpointProvider) {
    ZYL_LOGSTREAM(Fatal, GetServiceName(), "Unexpected nullptr: m_endpointProvider");
    return;
  }
  m_endpointProvider->InitBuiltInParameters(clientConfiguration);
}

template <typename OutcomeT, typename ResultT, bool Unparsed>
OutcomeT TinyRestClient::InvokeOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                                   kelvor::components::tracing::Meter& meter, const char* path,
                                   const char* hostPrefix, Zyl::Http::HttpMethod method,
                                   const char* signerName, const char* queryText) const {
  Zyl::Endpoint::ResolveEndpointOutcome endpoint =
      Zyl::Client::ResolveTimedEndpoint(*m_endpointProvider, request, GetServiceClientName(), meter);
  if (!endpoint.IsSuccess()) return Zyl::Client::EndpointResolutionFailure<OutcomeT>(operationName, endpoint);
  if (std::optional<OutcomeT> refused =
          Zyl::Client::RouteRestOperation<OutcomeT>(endpoint.GetResult(), hostPrefix, path, GetServiceName())) {
    return std::move(*refused);
  }
  if (queryText != nullptr) endpoint.GetResult().AccessURI().SetQueryString(queryText);
  if constexpr (Unparsed) {
    Zyl::Client::StreamOutcome sent =
        MakeRequestWithUnparsedResponse(request, endpoint.GetResult(), method, signerName);
    if (!sent.IsSuccess()) return OutcomeT(Zyl::TinyRest::TinyRestError(sent.GetErrorWithOwnership()));
    // The body stream moves into the result; nothing here reads it.
    return OutcomeT(ResultT(std::move(sent.GetResult())));
  } else {
    Zyl::Client::JsonOutcome sent = MakeRequest(request, endpoint.GetResult(), method, signerName);
    if (!sent.IsSuccess()) return OutcomeT(Zyl::TinyRest::TinyRestError(sent.GetErrorWithOwnership()));
    return OutcomeT(ResultT(sent.GetResult()));
  }
}

Model::PutOutcome TinyRestClient::Put(const Model::PutRequest& request) const {
  return RunOperation<Model::PutOutcome>(
      "Put", request, [&](kelvor::components::tracing::Meter& meter) { return InvokePut(request, meter); });
}

Model::PutOutcome TinyRestClient::InvokePut(const Model::PutRequest& request,
                                                 kelvor::components::tracing::Meter& meter) const {
  return InvokeOperation<Model::PutOutcome, Model::PutResult>("Put", request, meter, "/Put");
}

Model::AskOutcome TinyRestClient::Ask(const Model::AskRequest& request) const {
  return RunOperation<Model::AskOutcome>(
      "Ask", request, [&](kelvor::components::tracing::Meter& meter) { return InvokeAsk(request, meter); });
}

Model::AskOutcome TinyRestClient::InvokeAsk(const Model::AskRequest& request,
                                                 kelvor::components::tracing::Meter& meter) const {
  return InvokeOperation<Model::AskOutcome, Model::AskResult>("Ask", request, meter, "/Ask", "ask-");
}

Model::FetchOutcome TinyRestClient::Fetch(const Model::FetchRequest& request) const {
  return RunOperation<Model::FetchOutcome>(
      "Fetch", request, [&](kelvor::components::tracing::Meter& meter) { return InvokeFetch(request, meter); });
}

Model::FetchOutcome TinyRestClient::InvokeFetch(const Model::FetchRequest& request,
                                                   kelvor::components::tracing::Meter& meter) const {
  return InvokeOperation<Model::FetchOutcome, Model::FetchResult, true>("Fetch", request, meter, "/fetch/it", "data-");
}

Model::ForgetOutcome TinyRestClient::Forget(const Model::ForgetRequest& request) const {
  return RunOperation<Model::ForgetOutcome>(
      "Forget", request, [&](kelvor::components::tracing::Meter& meter) { return InvokeForget(request, meter); });
}

Model::ForgetOutcome TinyRestClient::InvokeForget(const Model::ForgetRequest& request,
                                                    kelvor::components::tracing::Meter& meter) const {
  return InvokeOperation<Model::ForgetOutcome, Model::ForgetResult>("Forget", request, meter, "/Forget");
}

Model::LookOutcome TinyRestClient::Look(const Model::LookRequest& request) const {
  return RunOperation<Model::LookOutcome>(
      "Look", request, [&](kelvor::components::tracing::Meter& meter) { return InvokeLook(request, meter); },
      LookMissingField(request));
}

Model::LookOutcome TinyRestClient::InvokeLook(const Model::LookRequest& request,
                                                  kelvor::components::tracing::Meter& meter) const {
  if (!Zyl::Client::IsDigitsOnly(request.GetId(), 4)) {
    return Zyl::Client::InvalidFieldOutcome<Model::LookOutcome>("Look", "Id");
  }
  return InvokeOperation<Model::LookOutcome, Model::LookResult>(
      "Look", request, meter, "/look/up", nullptr, Zyl::Http::HttpMethod::HTTP_GET, "NullSigner");
}

Model::TradeOutcome TinyRestClient::Trade(const Model::TradeRequest& request) const {
  return RunOperation<Model::TradeOutcome>(
      "Trade", request, [&](kelvor::components::tracing::Meter& meter) { return InvokeTrade(request, meter); });
}

Model::TradeOutcome TinyRestClient::InvokeTrade(const Model::TradeRequest& request,
                                                   kelvor::components::tracing::Meter& meter) const {
  return InvokeOperation<Model::TradeOutcome, Zyl::NoResult>(
      "Trade", request, meter, "/token", nullptr, Zyl::Http::HttpMethod::HTTP_POST, "SignatureV4", "?iam=t");
}

}  // namespace Zyl::TinyRest

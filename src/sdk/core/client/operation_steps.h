#pragma once
// The steps every operation of a generated client takes around its body: refuse the call once the
// client is ended, count it in flight, check what it needs, open its span and time its body; and,
// inside the body, resolve and time the endpoint. The client class supplies its names and members.

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/endpoint/endpoint_parameter.h"
#include "sdk/core/endpoint/resolve_endpoint_outcome.h"
#include "sdk/core/telemetry/telemetry_provider.h"
#include "sdk/core/telemetry/tracing_utils.h"
#include "sdk/core/utils/in_flight_counter_guard.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/veltro_web_service_request.h"

namespace Zyl::Client {

// The outcome of an operation that failed before anything was sent.
template <typename OutcomeT>
OutcomeT FailedOperationOutcome(CoreErrors type, const char* exceptionName, const std::string& message) {
  using ErrorT = std::decay_t<decltype(std::declval<const OutcomeT&>().GetError())>;
  return OutcomeT(ErrorT(CoreError(type, exceptionName, message, false)));
}

// Whether `text` is exactly `length` ASCII digits.
inline bool IsDigitsOnly(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The outcome of a member whose value an operation refuses before anything is resolved or sent.
template <typename OutcomeT>
OutcomeT InvalidFieldOutcome(const char* operationName, const char* field) {
  ZYL_LOGSTREAM(Error, operationName, "Required field: " << field << " has invalid value");
  return FailedOperationOutcome<OutcomeT>(CoreErrors::INVALID_PARAMETER_VALUE, "INVALID_PARAMETER",
                                          std::string(field) + " is invalid");
}

// What an operation method needs of its client for one call. The members are read only once the
// call has passed the initialised flag: before that a shut-down may be releasing them.
template <typename EndpointProviderT>
struct OperationContext {
  const char* operationName;
  const VeltroWebServiceRequest& request;
  const std::string& serviceClientName;
  const std::shared_ptr<EndpointProviderT>& endpointProvider;
  const std::shared_ptr<kelvor::components::tracing::TelemetryProvider>& telemetryProvider;
  // The first required member the request lacks; null when it lacks none.
  const char* missingRequiredField;
};

// The refusal of a call on an ended client; nothing when the client runs.
template <typename OutcomeT>
std::optional<OutcomeT> RefuseEndedClient(const char* op, const std::atomic<bool>& isInitialized) {
  if (isInitialized.load()) return std::nullopt;
  ZYL_LOGSTREAM(Error, op, "Unable to call " << op << ": client is not initialized (or already terminated)");
  return FailedOperationOutcome<OutcomeT>(CoreErrors::NOT_INITIALIZED, "NOT_INITIALIZED",
                                          "Client is not initialized or already terminated");
}

// The telemetry checks, the span "<client>.<op>" and the timed body, once the method's own checks
// passed; `method` is what the attributes name.
template <typename OutcomeT, typename BodyT>
OutcomeT RunTimedOperationBody(const char* op, const std::string& method, const std::string& serviceClientName,
                               const std::shared_ptr<kelvor::components::tracing::TelemetryProvider>& telemetryProvider,
                               BodyT&& body) {
  namespace tracing = kelvor::components::tracing;
  if (!telemetryProvider) {
    ZYL_LOGSTREAM(Fatal, op, "Unexpected nullptr: m_telemetryProvider");
    return FailedOperationOutcome<OutcomeT>(CoreErrors::NOT_INITIALIZED, "CoreErrors::NOT_INITIALIZED",
                                            "Unexpected nullptr: m_telemetryProvider");
  }
  std::shared_ptr<tracing::Tracer> tracer = telemetryProvider->GetTracer(serviceClientName, {});
  std::shared_ptr<tracing::Meter> meter = telemetryProvider->GetMeter(serviceClientName, {});
  if (!meter) {
    ZYL_LOGSTREAM(Fatal, op, "Unexpected nullptr: meter");
    return FailedOperationOutcome<OutcomeT>(CoreErrors::NOT_INITIALIZED, "CoreErrors::NOT_INITIALIZED",
                                            "Unexpected nullptr: meter");
  }
  // A provider without a tracer only costs the span.
  std::shared_ptr<tracing::TraceSpan> span;
  if (tracer) {
    span = tracer->CreateSpan(serviceClientName + "." + op,
                              {{"rpc.method", method}, {"rpc.service", serviceClientName}, {"rpc.system", "zyl-api"}},
                              tracing::SpanOptions{});
  }
  tracing::Meter& meterRef = *meter;
  return tracing::TracingUtils::MakeCallWithTiming([&]() -> OutcomeT { return body(meterRef); },
                                                   "kelvor.client.duration", meterRef,
                                                   {{"rpc.method", method}, {"rpc.service", serviceClientName}});
}

// One call of an operation method. `body(meter)` is the operation body; it runs under the
// duration histogram and its outcome is returned unchanged. The counter and the flag are the
// client's (ClientWithAsyncTemplateMethods).
template <typename OutcomeT, typename EndpointProviderT, typename BodyT>
OutcomeT RunOperation(const OperationContext<EndpointProviderT>& call, std::atomic<int64_t>& callsInFlight,
                      std::condition_variable& shutdownSignal, const std::atomic<bool>& isInitialized,
                      BodyT&& body) {
  const char* op = call.operationName;
  // Counted first: a shut-down that has cleared the flag either sees this call or this call sees
  // the flag clear, so no call runs on what the shut-down releases.
  Utils::InFlightCounterGuard guard(&callsInFlight, &shutdownSignal);
  if (std::optional<OutcomeT> refused = RefuseEndedClient<OutcomeT>(op, isInitialized)) return std::move(*refused);
  if (!call.endpointProvider) {
    ZYL_LOGSTREAM(Fatal, op, "Unexpected nullptr: m_endpointProvider");
    return FailedOperationOutcome<OutcomeT>(CoreErrors::ENDPOINT_RESOLUTION_FAILURE,
                                            "CoreErrors::ENDPOINT_RESOLUTION_FAILURE",
                                            "Unexpected nullptr: m_endpointProvider");
  }
  if (call.missingRequiredField != nullptr) {
    ZYL_LOGSTREAM(Error, op, "Required field: " << call.missingRequiredField << ", is not set");
    return FailedOperationOutcome<OutcomeT>(
        CoreErrors::MISSING_PARAMETER, "MISSING_PARAMETER",
        std::string("Missing required field [") + call.missingRequiredField + "]");
  }
  return RunTimedOperationBody<OutcomeT>(op, call.request.GetServiceRequestName(), call.serviceClientName,
                                         call.telemetryProvider, std::forward<BodyT>(body));
}

// One call of an operation that takes no request: its name is the attributes' method, and its
// body checks the endpoint provider itself, so a client without one still times the call.
template <typename OutcomeT, typename BodyT>
OutcomeT RunRequestlessOperation(const char* operationName, const std::string& serviceClientName,
                                 const std::shared_ptr<kelvor::components::tracing::TelemetryProvider>& telemetryProvider,
                                 std::atomic<int64_t>& callsInFlight, std::condition_variable& shutdownSignal,
                                 const std::atomic<bool>& isInitialized, BodyT&& body) {
  Utils::InFlightCounterGuard guard(&callsInFlight, &shutdownSignal);
  if (std::optional<OutcomeT> refused = RefuseEndedClient<OutcomeT>(operationName, isInitialized)) {
    return std::move(*refused);
  }
  return RunTimedOperationBody<OutcomeT>(operationName, operationName, serviceClientName, telemetryProvider,
                                         std::forward<BodyT>(body));
}

// The endpoint of one call, resolved by the client's provider and timed.
template <typename EndpointProviderT>
class ResolveOperationEndpoint {
 public:
  ResolveOperationEndpoint(const EndpointProviderT& provider, Endpoint::EndpointParameters parameters)
      : provider_(provider), parameters_(std::move(parameters)) {}
  Endpoint::ResolveEndpointOutcome operator()() const { return provider_.ResolveEndpoint(parameters_); }

 private:
  const EndpointProviderT& provider_;
  Endpoint::EndpointParameters parameters_;
};

// `method` names the call in the attributes.
template <typename EndpointProviderT>
Endpoint::ResolveEndpointOutcome ResolveTimedEndpointWithParameters(const EndpointProviderT& provider,
                                                                    Endpoint::EndpointParameters parameters,
                                                                    const std::string& method,
                                                                    const std::string& serviceClientName,
                                                                    kelvor::components::tracing::Meter& meter) {
  return kelvor::components::tracing::TracingUtils::MakeCallWithTiming(
      ResolveOperationEndpoint<EndpointProviderT>(provider, std::move(parameters)),
      "kelvor.client.resolve_endpoint_duration", meter, {{"rpc.method", method}, {"rpc.service", serviceClientName}});
}

template <typename EndpointProviderT>
Endpoint::ResolveEndpointOutcome ResolveTimedEndpoint(const EndpointProviderT& provider,
                                                      const VeltroWebServiceRequest& request,
                                                      const std::string& serviceClientName,
                                                      kelvor::components::tracing::Meter& meter) {
  return ResolveTimedEndpointWithParameters(provider, request.GetEndpointContextParams(),
                                            request.GetServiceRequestName(), serviceClientName, meter);
}

// A failed resolution as the operation reports it; logged under the operation's name.
template <typename OutcomeT>
OutcomeT EndpointResolutionFailure(const char* operationName, const Endpoint::ResolveEndpointOutcome& endpoint) {
  const std::string& message = endpoint.GetError().GetMessage();
  ZYL_LOGSTREAM(Error, operationName, message);
  return FailedOperationOutcome<OutcomeT>(CoreErrors::ENDPOINT_RESOLUTION_FAILURE,
                                          "CoreErrors::ENDPOINT_RESOLUTION_FAILURE", message);
}

// Fits a resolved endpoint to a REST operation: `hostPrefix` (when not null) goes in front of the
// host unless the host begins with it, then `path` after the endpoint's own path. A prefix that
// would make an invalid host name fails the call before anything is sent, logged under
// `serviceName`.
template <typename OutcomeT>
std::optional<OutcomeT> RouteRestOperation(Endpoint::ZYLEndpoint& endpoint, const char* hostPrefix,
                                           const char* path, const char* serviceName) {
  if (hostPrefix != nullptr) {
    if (std::optional<CoreError> refused = endpoint.AddPrefixIfMissing(hostPrefix)) {
      ZYL_LOGSTREAM(Error, serviceName, refused->GetMessage());
      using ErrorT = std::decay_t<decltype(std::declval<const OutcomeT&>().GetError())>;
      return OutcomeT(ErrorT(std::move(*refused)));
    }
  }
  endpoint.AddPathSegments(path);
  return std::nullopt;
}

}  // namespace Zyl::Client

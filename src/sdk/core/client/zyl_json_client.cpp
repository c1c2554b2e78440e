/*
 * Carries a JSON service call from signer choice to outcome. The endpoint and the given signer
 * values settle how the request is signed, AttemptExhaustively sends it, and the HTTP outcome
 * becomes a JSON outcome inside a timed call. BuildZYLError overrides the base class hook with
 * this client's own error marshaller.
 */
#include "sdk/core/client/zyl_json_client.h"

#include "sdk/core/client/protocol_outcomes.h"
#include "sdk/core/endpoint/zyl_endpoint.h"
#include "sdk/core/telemetry/tracing_utils.h"
#include "sdk/core/veltro_web_service_request.h"

namespace Zyl::Client {

JsonOutcome ZYLJsonClient::MakeRequest(const VeltroWebServiceRequest& request,
                                       const Endpoint::ZYLEndpoint& endpoint,
                                       Http::HttpMethod method, const char* signerName,
                                       const char* signerRegionOverride,
                                       const char* signerServiceNameOverride) const {
  // Must stay alive until the request returns, because signerName.c_str() points into it.
  const SignerChoice choice = ApplyEndpointAuthScheme(endpoint, signerName, signerRegionOverride,
                                                      signerServiceNameOverride);
  HttpResponseOutcome outcome =
      AttemptExhaustively(endpoint.GetURI(), request, method, choice.signerName.c_str(),
                          choice.Region(), choice.ServiceName());
  const char* requestName = request.GetServiceRequestName();
  // Failure, body and empty body are all converted inside the timed call, so each one is measured.
  // The lambda captures by reference and moves from outcome on failure, so outcome must not be
  // read afterwards.
  return kelvor::components::tracing::TracingUtils::MakeCallWithTiming(
      [&]() {
        if (!outcome.IsSuccess()) return JsonOutcomeFromError(std::move(outcome));
        // Reached after the success check; response refers to an object reached through outcome
        // and needs outcome to stay alive.
        const Http::HttpResponse& response = *outcome.GetResult();
        return HasResponseBody(response) ? JsonOutcomeFromBody(response)
                                         : JsonOutcomeFromEmptyBody(response);
      },
      "kelvor.client.deserialization_duration", *GetMeter(),
      MetricAttributes(requestName != nullptr ? requestName : ""));
}

// The pointer is dereferenced without a test, so callers must pass a response.
CoreError ZYLJsonClient::BuildZYLError(const std::shared_ptr<Http::HttpResponse>& response) const {
  return BuildResponseError(*response, GetErrorMarshaller().get(), "ZYLJsonClient", false);
}

}  // namespace Zyl::Client

/*
 * Sends XML service calls and turns the HTTP outcome into an XML outcome. The three request
 * functions share one course: settle the signer from the endpoint, send through
 * AttemptExhaustively, then convert a failure, a body or an empty body. They differ in what they
 * read and measure: the request form checks the parse, the form without a request object does not,
 * and the event stream form leaves the body alone and records no duration.
 */
#include "sdk/core/client/zyl_xml_client.h"

#include "sdk/core/client/protocol_outcomes.h"
#include "sdk/core/endpoint/zyl_endpoint.h"
#include "sdk/core/telemetry/tracing_utils.h"
#include "sdk/core/veltro_web_service_request.h"

namespace Zyl::Client {
namespace {

using kelvor::components::tracing::TracingUtils;

constexpr char kDeserializationMetric[] = "kelvor.client.deserialization_duration";

}  // namespace

XmlOutcome ZYLXMLClient::MakeRequest(const VeltroWebServiceRequest& request,
                                     const Endpoint::ZYLEndpoint& endpoint, Http::HttpMethod method,
                                     const char* signerName, const char* signerRegionOverride,
                                     const char* signerServiceNameOverride) const {
  // Holds the signer name whose c_str() is passed below, so it must outlive the request.
  const SignerChoice choice = ApplyEndpointAuthScheme(endpoint, signerName, signerRegionOverride,
                                                      signerServiceNameOverride);
  HttpResponseOutcome outcome =
      AttemptExhaustively(endpoint.GetURI(), request, method, choice.signerName.c_str(),
                          choice.Region(), choice.ServiceName());
  const char* requestName = request.GetServiceRequestName();
  // A null request name becomes "" here, and both timed branches below share these attributes.
  const auto attributes = MetricAttributes(requestName != nullptr ? requestName : "");
  // The failure is converted and returned first, since GetResult() is dereferenced right after
  // this branch.
  if (!outcome.IsSuccess()) {
    return TracingUtils::MakeCallWithTiming(
        [&]() { return XmlOutcomeFromError(std::move(outcome)); }, kDeserializationMetric,
        *GetMeter(), attributes);
  }
  const Http::HttpResponse& response = *outcome.GetResult();
  // An empty body is answered outside the timed calls, so it leaves no deserialization duration;
  // the overload without a request object does time that case.
  if (!HasResponseBody(response)) return XmlOutcomeFromEmptyBody(response);
  // The checked conversion makes a malformed document a failed outcome. The lambda runs while
  // response, and the outcome it belongs to, are still in scope.
  return TracingUtils::MakeCallWithTiming([&]() { return XmlOutcomeFromBodyChecked(response); },
                                          kDeserializationMetric, *GetMeter(), attributes);
}

XmlOutcome ZYLXMLClient::MakeRequest(const Endpoint::ZYLEndpoint& endpoint, const char* requestName,
                                     Http::HttpMethod method, const char* signerName,
                                     const char* signerRegionOverride,
                                     const char* signerServiceNameOverride) const {
  const SignerChoice choice = ApplyEndpointAuthScheme(endpoint, signerName, signerRegionOverride,
                                                      signerServiceNameOverride);
  // The argument order differs from the overload that takes a request: the signer name comes
  // before the request name. requestName is passed on as given, even when null; the null test
  // further down covers just the metric attributes.
  HttpResponseOutcome outcome =
      AttemptExhaustively(endpoint.GetURI(), method, choice.signerName.c_str(), requestName,
                          choice.Region(), choice.ServiceName());
  return TracingUtils::MakeCallWithTiming(
      [&]() {
        // The move is the last use of outcome on this path; the success path reads it in place.
        if (!outcome.IsSuccess()) return XmlOutcomeFromError(std::move(outcome));
        const Http::HttpResponse& response = *outcome.GetResult();
        return HasResponseBody(response) ? XmlOutcomeFromBody(response)
                                         : XmlOutcomeFromEmptyBody(response);
      },
      kDeserializationMetric, *GetMeter(),
      MetricAttributes(requestName != nullptr ? requestName : ""));
}

// Works like the request form up to sending, but the conversion is not timed.
XmlOutcome ZYLXMLClient::MakeRequestWithEventStream(const VeltroWebServiceRequest& request,
                                                    const Endpoint::ZYLEndpoint& endpoint,
                                                    Http::HttpMethod method, const char* signerName,
                                                    const char* signerRegionOverride,
                                                    const char* signerServiceNameOverride) const {
  const SignerChoice choice = ApplyEndpointAuthScheme(endpoint, signerName, signerRegionOverride,
                                                      signerServiceNameOverride);
  HttpResponseOutcome outcome =
      AttemptExhaustively(endpoint.GetURI(), request, method, choice.signerName.c_str(),
                          choice.Region(), choice.ServiceName());
  if (!outcome.IsSuccess()) return XmlOutcomeFromError(std::move(outcome));
  // Takes the empty-body conversion without asking whether a body exists, because the events have
  // already been consumed elsewhere.
  return XmlOutcomeFromEmptyBody(*outcome.GetResult());
}

// The response must not be null, as it is dereferenced at once.
CoreError ZYLXMLClient::BuildZYLError(const std::shared_ptr<Http::HttpResponse>& response) const {
  return BuildResponseError(*response, GetErrorMarshaller().get(), "ZYLXmlClient", true);
}

}  // namespace Zyl::Client

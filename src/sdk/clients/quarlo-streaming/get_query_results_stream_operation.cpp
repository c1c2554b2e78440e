// GetQueryResultsStream, the client's one operation: the generated steps around a GET whose
// answer body goes back to the caller unread.
#include "sdk/clients/quarlo-streaming/model/get_query_results_stream_request.h"
#include "sdk/clients/quarlo-streaming/quarlo_streaming_client.h"

namespace Zyl::QuarloStreaming {

Model::GetQueryResultsStreamOutcome QuarloStreamingClient::GetQueryResultsStream(
    const Model::GetQueryResultsStreamRequest& request) const {
  // Only the flag counts: an id set to the empty text is sent, empty.
  const char* missing = request.QueryExecutionIdHasBeenSet() ? nullptr : "QueryExecutionId";
  return RunOperation<Model::GetQueryResultsStreamOutcome>(
      "GetQueryResultsStream", request,
      [&](kelvor::components::tracing::Meter& meter) {
        return InvokeGetQueryResultsStream(request, meter);
      },
      missing);
}

Model::GetQueryResultsStreamOutcome QuarloStreamingClient::InvokeGetQueryResultsStream(
    const Model::GetQueryResultsStreamRequest& request,
    kelvor::components::tracing::Meter& meter) const {
  const Zyl::Endpoint::ResolveEndpointOutcome endpoint = Zyl::Client::ResolveTimedEndpoint(
      *m_endpointProvider, request, GetServiceClientName(), meter);
  if (!endpoint.IsSuccess()) {
    return Zyl::Client::EndpointResolutionFailure<Model::GetQueryResultsStreamOutcome>(
        "GetQueryResultsStream", endpoint);
  }
  Zyl::Client::StreamOutcome sent = MakeRequestWithUnparsedResponse(
      request, endpoint.GetResult(), Zyl::Http::HttpMethod::HTTP_GET, "SignatureV4");
  if (!sent.IsSuccess())
    return Model::GetQueryResultsStreamOutcome(QuarloStreamingError(sent.GetErrorWithOwnership()));
  // The body stream moves into the result; nothing here reads it.
  return Model::GetQueryResultsStreamOutcome(
      Model::GetQueryResultsStreamResult(std::move(sent.GetResult())));
}

}  // namespace Zyl::QuarloStreaming

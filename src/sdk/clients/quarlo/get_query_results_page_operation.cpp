// GetQueryResultsPage: GetQueryResults with its answer body kept in one block and read by the
// page reader; a body outside the service's own form is read as GetQueryResults reads it, so the
// page, the failures and their texts are those of that operation.
#include <string>
#include <utility>

#include "sdk/clients/quarlo/model/get_query_results_page_request.h"
#include "sdk/clients/quarlo/model/get_query_results_page_result.h"
#include "sdk/clients/quarlo/quarlo_client.h"
#include "sdk/core/client/error_body.h"
#include "sdk/core/telemetry/tracing_utils.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/stream/body_buffer_stream.h"

namespace Zyl::Quarlo {
namespace {

using PageOutcome = Model::GetQueryResultsPageOutcome;
using JsonAnswer = Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>;

PageOutcome PageFromModel(const JsonAnswer& answer) {
  return Model::GetQueryResultsPageResult(Model::GetQueryResultsResult(answer));
}

// The body as the generic JSON client reads it: an empty body is an empty document, one that
// does not parse is a failure with the parser's message, the answer's status and its endpoint.
PageOutcome PageThroughTheModel(std::iostream& body, const Zyl::Http::HeaderValueCollection& headers,
                                Zyl::Http::HttpResponseCode code, const std::string& endpoint,
                                bool empty) {
  if (empty) return PageFromModel(JsonAnswer(Zyl::Utils::Json::JsonValue(), headers, Zyl::Http::HttpResponseCode::OK));
  body.clear();
  body.seekg(0);
  Zyl::Utils::Json::JsonValue value(body);
  if (!value.WasParseSuccessful()) {
    ZYL_LOGSTREAM(Error, "ZYLJsonClient", "Json parsing failed with message " << value.GetErrorMessage());
    Zyl::Client::CoreError error(Zyl::Client::CoreErrors::UNKNOWN, "Json Parse Error",
                                 Zyl::Client::ParserMessageText(value.GetErrorMessage()), false);
    error.SetResponseHeaders(headers);
    error.SetResponseCode(code);
    error.SetEndpoint(endpoint);
    return QuarloError(std::move(error));
  }
  return PageFromModel(JsonAnswer(std::move(value), headers, code));
}

PageOutcome ReadPage(Zyl::VeltroWebServiceResult<Zyl::Utils::Stream::ResponseStream>& answer,
                     Model::GetQueryResultsPageResult* spare) {
  std::iostream& body = answer.GetPayload().GetUnderlyingStream();
  const auto& headers = answer.GetHeaderValueCollection();
  const bool empty = !(body.tellp() > 0);
  auto* buffer = dynamic_cast<Zyl::Utils::Stream::BodyBufferStreamBuf*>(body.rdbuf());
  if (!empty && buffer != nullptr) {
    Model::GetQueryResultsPageResult page =
        spare != nullptr ? std::move(*spare) : Model::GetQueryResultsPageResult();
    if (page.TakeBody(*buffer)) {
      const auto requestId = headers.find("x-qorx-requestid");
      if (requestId != headers.end()) page.SetRequestId(requestId->second);
      return page;
    }
  }
  return PageThroughTheModel(body, headers, answer.GetResponseCode(), answer.GetEndpoint(), empty);
}

}  // namespace

Model::GetQueryResultsPageOutcome QuarloClient::GetQueryResultsPage(
    const Model::GetQueryResultsPageRequest& request) const {
  return RunOperation<Model::GetQueryResultsPageOutcome>(
      "GetQueryResults", request,
      [&](kelvor::components::tracing::Meter& meter) { return InvokeGetQueryResultsPage(request, meter); });
}

Model::GetQueryResultsPageOutcome QuarloClient::InvokeGetQueryResultsPage(
    const Model::GetQueryResultsPageRequest& request, kelvor::components::tracing::Meter& meter) const {
  const Zyl::Endpoint::ResolveEndpointOutcome endpoint =
      Zyl::Client::ResolveTimedEndpoint(*m_endpointProvider, request, GetServiceClientName(), meter);
  if (!endpoint.IsSuccess()) {
    return Zyl::Client::EndpointResolutionFailure<Model::GetQueryResultsPageOutcome>("GetQueryResults", endpoint);
  }
  Zyl::Client::StreamOutcome sent =
      MakeRequestWithUnparsedResponse(request, endpoint.GetResult(), Zyl::Http::HttpMethod::HTTP_POST, "SignatureV4");
  if (!sent.IsSuccess()) return Model::GetQueryResultsPageOutcome(QuarloError(sent.GetErrorWithOwnership()));
  return kelvor::components::tracing::TracingUtils::MakeCallWithTiming(
      [&]() { return ReadPage(sent.GetResult(), request.SparePage()); }, "kelvor.client.deserialization_duration", *GetMeter(),
      MetricAttributes("GetQueryResults"));
}

}  // namespace Zyl::Quarlo

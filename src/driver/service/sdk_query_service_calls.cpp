/*
 * Carries the driver's query-service calls to the SDK clients. The query operations go to the
 * query client and return its outcome, while a streamed page goes through the stored call, which
 * StreamCallOver builds over the streaming client. That call translates the driver's request, then
 * turns a response into an SdkStreamPage or a failure into the query client's error type, so
 * callers handle both kinds of failure alike. When the endpoint could not be reached,
 * StreamingEndpointFailureMessage first extends the error's text.
 */
#include "driver/service/sdk_query_service_calls.h"

#include <cstring>
#include <utility>

#include "driver/service/first_contact_retry_strategy.h"
#include "sdk/clients/quarlo-streaming/model/get_query_results_stream_request.h"
#include "sdk/clients/quarlo-streaming/quarlo_streaming_client.h"
#include "sdk/clients/quarlo/model/get_query_results_page_request.h"
#include "sdk/clients/quarlo/model/stop_query_execution_request.h"
#include "sdk/clients/quarlo/quarlo_client.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/utils/stream/body_buffer_stream.h"

namespace {

// A streamed page as the fetcher reads it: the response with its body stream, owned whole.
class SdkStreamPage : public ResultStreamPage {
 public:
  explicit SdkStreamPage(Zyl::QuarloStreaming::Model::GetQueryResultsStreamResult result)
      : result_(std::move(result)) {}
  std::istream& Body() override { return result_.GetPayload(); }
  int64_t UpdateCount() const override { return result_.GetUpdateCount(); }
  ServiceAnswerOrigin Origin() const override {
    return {result_.GetAnswerEndpoint(), static_cast<int>(result_.GetAnswerStatus())};
  }
  // The block the response was written into, without a copy.
  bool TakeBody(std::string& block) override {
    // The cast succeeds only when the response was written into the SDK's body buffer. With
    // another kind of stream buffer it gives null, and the base class's way of taking the body is
    // used instead.
    auto* buffer = dynamic_cast<Zyl::Utils::Stream::BodyBufferStreamBuf*>(Body().rdbuf());
    if (buffer == nullptr) return ResultStreamPage::TakeBody(block);
    block = buffer->TakeBytes();
    return true;
  }

 private:
  Zyl::QuarloStreaming::Model::GetQueryResultsStreamResult result_;
};

}  // namespace

SdkQueryServiceCalls::SdkQueryServiceCalls(const Zyl::Quarlo::QuarloClient& client,
                                           StreamCall stream)
    : client_(client), stream_(std::move(stream)) {}

QueryServiceCalls::StartOutcome SdkQueryServiceCalls::StartQueryExecution(
    const Zyl::Quarlo::Model::StartQueryExecutionRequest& request) {
  return client_.StartQueryExecution(request);
}

QueryServiceCalls::StatusOutcome SdkQueryServiceCalls::GetQueryExecution(
    const Zyl::Quarlo::Model::GetQueryExecutionRequest& request) {
  return client_.GetQueryExecution(request);
}

QueryServiceCalls::StopOutcome SdkQueryServiceCalls::StopQueryExecution(
    const std::string& queryExecutionId) {
  Zyl::Quarlo::Model::StopQueryExecutionRequest request;
  request.SetQueryExecutionId(queryExecutionId);
  return client_.StopQueryExecution(request);
}

QueryServiceCalls::ResultsOutcome SdkQueryServiceCalls::GetQueryResults(
    const Zyl::Quarlo::Model::GetQueryResultsRequest& request) {
  return client_.GetQueryResults(request);
}

QueryServiceCalls::PageOutcome SdkQueryServiceCalls::GetQueryResultsPage(
    const Zyl::Quarlo::Model::GetQueryResultsRequest& request,
    Zyl::Quarlo::Model::GetQueryResultsPageResult* spare) {
  // The spare page travels inside the request, next to the query's own fields.
  return client_.GetQueryResultsPage(Zyl::Quarlo::Model::GetQueryResultsPageRequest(request, spare));
}

QueryServiceCalls::StreamOutcome SdkQueryServiceCalls::GetQueryResultsStream(
    const ResultStreamRequest& request) {
  // An empty std::function tests false, and calling it would throw std::bad_function_call; the
  // check turns that case into an ordinary failed outcome that callers already handle.
  if (stream_) return stream_(request);
  return Zyl::Quarlo::QuarloError(
      static_cast<Zyl::Quarlo::QuarloErrors>(Zyl::Client::CoreErrors::NOT_INITIALIZED), false,
      "StreamingClientUnavailable", "The streaming results endpoint has no client.");
}

// Builds the text in two steps: the endpoint is named inside the message if a known phrase is
// found, otherwise at its end, and then the hint about the setting is added for a derived
// endpoint. An endpoint with an empty address returns the message unchanged, without the hint.
std::string StreamingEndpointFailureMessage(const std::string& message,
                                            const StreamingEndpoint& endpoint) {
  if (endpoint.address.empty()) return message;
  std::string text = message;
  // The transfer's own text names the address it tried; it is said which endpoint that is.
  bool named = false;
  for (const char* phase : {" while connecting to ", " while resolving the name of "}) {
    const size_t at = text.find(phase);
    if (at == std::string::npos) continue;
    // Only the label is inserted, because the address already follows the phrase: "Timeout while
    // connecting to host:444" becomes "Timeout while connecting to the streaming endpoint
    // host:444". Leaving the loop after the first match keeps the label from being added twice.
    text.insert(at + std::strlen(phase), "the streaming endpoint ");
    named = true;
    break;
  }
  if (!named) text += " while connecting to the streaming endpoint " + endpoint.address;
  // With derivedFrom "ZylRegion" the brackets read "the region's service host with port 444"; with
  // "EndpointOverride" they read "EndpointOverride's host with port 444".
  if (!endpoint.derivedFrom.empty()) {
    text += "; that streaming endpoint was derived from " + endpoint.derivedFrom + " (" +
            (endpoint.derivedFrom == "ZylRegion" ? "the region's service host"
                                                 : endpoint.derivedFrom + "'s host") +
            " with port 444): set StreamingEndpointOverride to the service's streaming endpoint";
  }
  return text;
}

SdkQueryServiceCalls::StreamCall StreamCallOver(
    const Zyl::QuarloStreaming::QuarloStreamingClient& client, StreamingEndpoint endpoint) {
  // The endpoint is moved into the lambda because the parameter ends with this function, while the
  // client is held by reference only.
  return [&client, endpoint = std::move(endpoint)](
             const ResultStreamRequest& wanted) -> QueryServiceCalls::StreamOutcome {
    Zyl::QuarloStreaming::Model::GetQueryResultsStreamRequest request;
    request.SetQueryExecutionId(wanted.queryExecutionId);
    request.SetMaxResults(wanted.maxResults);
    // The factory copies the pointer, not the block, so the spare block has to stay alive while
    // the request is being served.
    request.SetResponseStreamFactory([spare = wanted.spareBlock] {
      return Zyl::Utils::Stream::MakeBodyBufferStreamReusing(spare);
    });
    if (!wanted.nextToken.empty()) request.SetNextToken(wanted.nextToken);
    Zyl::QuarloStreaming::Model::GetQueryResultsStreamOutcome outcome =
        client.GetQueryResultsStream(request);
    // Both clients share the core's error numbers, and the driver reports only the name, the
    // number and the message.
    if (!outcome.IsSuccess()) {
      Zyl::Quarlo::QuarloError error(outcome.GetErrorWithOwnership());
      // Only a failure to reach the endpoint gets the longer text; an error the service answered
      // with keeps its own message. The test works on a converted copy, so the error returned
      // below keeps its type.
      if (IsUnreachableServiceError(Zyl::Client::CoreError(error))) {
        error.SetMessage(StreamingEndpointFailureMessage(error.GetMessage(), endpoint));
      }
      return error;
    }
    // Converted to the base pointer here because that is the type the stream outcome carries.
    return std::shared_ptr<ResultStreamPage>(
        std::make_shared<SdkStreamPage>(outcome.GetResultWithOwnership()));
  };
}

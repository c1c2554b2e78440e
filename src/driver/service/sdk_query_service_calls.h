#pragma once
// The query-service calls over a connection's SDK clients: the query API's client, and the
// streaming endpoint's call.

#include <functional>
#include <string>

#include "driver/service/query_service_calls.h"

namespace Zyl::Quarlo {
class QuarloClient;
}
namespace Zyl::QuarloStreaming {
class QuarloStreamingClient;
}

class SdkQueryServiceCalls : public QueryServiceCalls {
 public:
  using StreamCall = std::function<StreamOutcome(const ResultStreamRequest&)>;

  // Both outlive this object (the connection's wrapper owns all three). Without a stream call,
  // streamed pages are refused with the SDK's NOT_INITIALIZED error.
  SdkQueryServiceCalls(const Zyl::Quarlo::QuarloClient& client, StreamCall stream);

  StartOutcome StartQueryExecution(
      const Zyl::Quarlo::Model::StartQueryExecutionRequest& request) override;
  StatusOutcome GetQueryExecution(
      const Zyl::Quarlo::Model::GetQueryExecutionRequest& request) override;
  StopOutcome StopQueryExecution(const std::string& queryExecutionId) override;
  ResultsOutcome GetQueryResults(
      const Zyl::Quarlo::Model::GetQueryResultsRequest& request) override;
  StreamOutcome GetQueryResultsStream(const ResultStreamRequest& request) override;
  PageOutcome GetQueryResultsPage(const Zyl::Quarlo::Model::GetQueryResultsRequest& request,
                                  Zyl::Quarlo::Model::GetQueryResultsPageResult* spare) override;

 private:
  const Zyl::Quarlo::QuarloClient& client_;
  StreamCall stream_;
};

// Where the streaming client sends its requests, as a failure to reach it names it.
struct StreamingEndpoint {
  std::string address;      // scheme, host and port; empty when the region's rule set resolves it
  std::string derivedFrom;  // the setting it was made from; empty when StreamingEndpointOverride
                            // gave it
};

// The stream call over the connection's streaming client, which outlives it: the request carries
// the id, MaxResults and the token when there is one (never the work group); a page keeps the
// response whole, its body unread. A request that never reached the endpoint fails with the
// client's message followed by the endpoint's address and, for a derived one, the setting that
// names it instead.
SdkQueryServiceCalls::StreamCall StreamCallOver(
    const Zyl::QuarloStreaming::QuarloStreamingClient& client, StreamingEndpoint endpoint);

// The message of a failure to reach `endpoint`: `message` with the endpoint it tried and, when the
// endpoint was derived, that StreamingEndpointOverride names it.
std::string StreamingEndpointFailureMessage(const std::string& message,
                                            const StreamingEndpoint& endpoint);

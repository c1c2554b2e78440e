#pragma once
// The query-service calls over a connection's SDK clients: the query API's client, and the
// streaming endpoint's call.

#include <functional>

#include "driver/query_service_calls.h"

namespace Zyl::Quarlo {
class QuarloClient;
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

 private:
  const Zyl::Quarlo::QuarloClient& client_;
  StreamCall stream_;
};

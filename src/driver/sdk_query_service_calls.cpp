/*
 * Hands query-service calls to the SDK client and returns its outcomes unchanged, so a failed call
 * comes back as an outcome to be tested. Streamed result pages take another way: they go through a
 * callable given at construction, which may be empty.
 */
#include "driver/sdk_query_service_calls.h"

#include <utility>

#include "sdk/clients/quarlo/model/stop_query_execution_request.h"
#include "sdk/clients/quarlo/quarlo_client.h"

// The client is kept by reference, not copied, while the stream callable is moved in and owned
// here.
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

QueryServiceCalls::StreamOutcome SdkQueryServiceCalls::GetQueryResultsStream(
    const ResultStreamRequest& request) {
  // Calling an empty std::function would throw std::bad_function_call; this test turns that case
  // into an ordinary error outcome, which callers handle like a failed request.
  if (stream_) return stream_(request);
  return Zyl::Quarlo::QuarloError(static_cast<Zyl::Quarlo::QuarloErrors>(Zyl::Client::CoreErrors::NOT_INITIALIZED), false,
                                  "StreamingClientUnavailable",
                                  "The streaming results endpoint has no client in this build.");
}

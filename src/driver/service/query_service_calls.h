#pragma once
// The query-service operations behind running a query and reading its rows, as the connection's
// two SDK clients (the query API and its streaming endpoint) answer them. The query-service
// wrapper serves them over its clients; tests serve them from memory.

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "sdk/clients/quarlo/model/get_query_execution_request.h"
#include "sdk/clients/quarlo/model/get_query_execution_result.h"
#include "sdk/clients/quarlo/model/get_query_results_page_result.h"
#include "sdk/clients/quarlo/model/get_query_results_request.h"
#include "sdk/clients/quarlo/model/get_query_results_result.h"
#include "sdk/clients/quarlo/model/start_query_execution_request.h"
#include "sdk/clients/quarlo/model/start_query_execution_result.h"
#include "sdk/clients/quarlo/model/stop_query_execution_result.h"
#include "sdk/clients/quarlo/quarlo_errors.h"
#include "sdk/core/utils/outcome.h"

// Where an answer came from, for a failure found in its body after the call: the endpoint
// (scheme, host and port) and the HTTP status; empty and 0 when not known.
struct ServiceAnswerOrigin {
  std::string endpoint;
  int status = 0;
};

// One page of the streaming endpoint: its body, still unread, and the update count the service
// sent with it.
class ResultStreamPage {
 public:
  virtual ~ResultStreamPage();
  virtual std::istream& Body() = 0;
  virtual int64_t UpdateCount() const = 0;
  // By default not known (a page made in memory).
  virtual ServiceAnswerOrigin Origin() const { return {}; }
  // The whole body as one block, taken out of the page; false when the body broke off while it
  // was read (the block then holds what came before the break). By default read from Body().
  virtual bool TakeBody(std::string& block);
};

// What the streaming endpoint is asked for: a page of at most maxResults rows after nextToken
// (the first page when it is empty).
struct ResultStreamRequest {
  std::string queryExecutionId;
  std::string nextToken;
  int32_t maxResults = 0;
  // A used block whose room the body may be written into (taken, its bytes dropped); the caller
  // keeps it for the length of the call. Null: a new block.
  std::string* spareBlock = nullptr;
};

class QueryServiceCalls {
 public:
  template <class Result>
  using Outcome = Zyl::Utils::Outcome<Result, Zyl::Quarlo::QuarloError>;
  using StartOutcome = Outcome<Zyl::Quarlo::Model::StartQueryExecutionResult>;
  using StatusOutcome = Outcome<Zyl::Quarlo::Model::GetQueryExecutionResult>;
  using StopOutcome = Outcome<Zyl::Quarlo::Model::StopQueryExecutionResult>;
  using ResultsOutcome = Outcome<Zyl::Quarlo::Model::GetQueryResultsResult>;
  using PageOutcome = Outcome<Zyl::Quarlo::Model::GetQueryResultsPageResult>;
  using StreamOutcome = Outcome<std::shared_ptr<ResultStreamPage>>;

  virtual ~QueryServiceCalls();

  virtual StartOutcome StartQueryExecution(
      const Zyl::Quarlo::Model::StartQueryExecutionRequest& request) = 0;
  virtual StatusOutcome GetQueryExecution(
      const Zyl::Quarlo::Model::GetQueryExecutionRequest& request) = 0;
  virtual StopOutcome StopQueryExecution(const std::string& queryExecutionId) = 0;
  virtual ResultsOutcome GetQueryResults(
      const Zyl::Quarlo::Model::GetQueryResultsRequest& request) = 0;
  virtual StreamOutcome GetQueryResultsStream(const ResultStreamRequest& request) = 0;
  // A results page as the paged fetcher reads it. By default GetQueryResults's answer, copied
  // into a page; the SDK's calls read the answer body straight into the page.
  // spare: a used-up page whose room the new one may take (the SDK's calls do).
  virtual PageOutcome GetQueryResultsPage(const Zyl::Quarlo::Model::GetQueryResultsRequest& request,
                                          Zyl::Quarlo::Model::GetQueryResultsPageResult* spare);
};

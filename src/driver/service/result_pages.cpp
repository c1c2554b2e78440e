/*
 * Fetches one page of a query's results, either parsed or as a stream, and moves the caller's
 * token along. Both fetches throw before they touch the token, so a failed page can be requested
 * again with the same string. An empty token sends the request that a first page gets, so a paging
 * loop has to stop on it rather than call again.
 */
#include "driver/service/result_pages.h"

#include <algorithm>
#include <utility>

#include "driver/connection_settings.h"
#include "driver/service/query_service_calls.h"
#include "driver/service/service_errors.h"
#include "driver/zyl_logger.h"

int32_t RowsPerPage(const ConnectionSettings& settings) {
  // Zero or a negative setting gives 1 and 5000 gives 1000.
  return std::clamp(settings.GetAsInteger("RowsToFetchPerBlock"), 1, 1000);
}

Zyl::Quarlo::Model::GetQueryResultsPageResult FetchResultBlock(
    QueryServiceCalls& calls, const std::string& queryExecutionId, std::string& nextToken,
    int32_t pageSize, Zyl::Quarlo::Model::GetQueryResultsPageResult* spare) {
  LOG_MSG("query_id:", queryExecutionId);
  Zyl::Quarlo::Model::GetQueryResultsRequest request;
  request.SetQueryExecutionId(queryExecutionId);
  request.SetMaxResults(pageSize);
  if (!nextToken.empty()) request.SetNextToken(nextToken);
  QueryServiceCalls::PageOutcome outcome = calls.GetQueryResultsPage(request, spare);
  if (!outcome.IsSuccess()) ThrowOnFailureResponse(outcome, "HY000", "GetQueryResults");
  // Read before the result is handed over below, since the outcome may no longer hold the token
  // after that.
  nextToken = outcome.GetResult().GetNextToken();
  return outcome.GetResultWithOwnership();
}

std::shared_ptr<ResultStreamPage> FetchResultBlockStream(QueryServiceCalls& calls,
                                                         const std::string& queryExecutionId,
                                                         std::string& nextToken, int32_t pageSize,
                                                         std::string* spareBlock) {
  LOG_MSG("query_id:", queryExecutionId);
  ResultStreamRequest request;
  request.queryExecutionId = queryExecutionId;
  request.maxResults = pageSize;
  request.spareBlock = spareBlock;
  request.nextToken = nextToken;
  QueryServiceCalls::StreamOutcome outcome = calls.GetQueryResultsStream(request);
  if (!outcome.IsSuccess()) ThrowOnFailureResponse(outcome, "HY000", "GetQueryResultsStream");
  // A successful outcome can still hold a null pointer; it is refused here, before the token is
  // cleared, so callers can use the page unchecked.
  if (outcome.GetResult() == nullptr) {
    THROW_SQL_EXCEPTION("The streaming endpoint returned no result page.", "HY000");
  }
  nextToken.clear();
  return outcome.GetResultWithOwnership();
}

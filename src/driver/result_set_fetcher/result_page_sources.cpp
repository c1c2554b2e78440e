#include "driver/result_set_fetcher/result_page_sources.h"

#include <algorithm>
#include <utility>

#include "driver/connection_settings.h"
#include "driver/db_client.h"
#include "driver/query/query_context.h"
#include "driver/query_service_calls.h"
#include "driver/zyl_logger.h"

int32_t RowsPerPage(const ConnectionSettings& settings) {
  return std::clamp(settings.GetAsInteger("RowsToFetchPerBlock"), 1, 1000);
}

Zyl::Quarlo::Model::GetQueryResultsResult FetchResultBlock(QueryServiceCalls& calls,
                                                           QueryContext& context,
                                                           int32_t pageSize) {
  LOG_MSG("query_id:", context.queryExecutionId);
  Zyl::Quarlo::Model::GetQueryResultsRequest request;
  request.SetQueryExecutionId(context.queryExecutionId);
  request.SetMaxResults(pageSize);
  if (!context.nextToken.empty()) request.SetNextToken(context.nextToken);
  context.nextToken.clear();
  QueryServiceCalls::ResultsOutcome outcome = calls.GetQueryResults(request);
  if (!outcome.IsSuccess()) ThrowOnFailureResponse(outcome, "HY000");
  context.nextToken = outcome.GetResult().GetNextToken();
  return outcome.GetResultWithOwnership();
}

std::shared_ptr<ResultStreamPage> FetchResultBlockStream(QueryServiceCalls& calls,
                                                         QueryContext& context, int32_t pageSize) {
  LOG_MSG("query_id:", context.queryExecutionId);
  ResultStreamRequest request;
  request.queryExecutionId = context.queryExecutionId;
  request.maxResults = pageSize;
  request.nextToken = std::move(context.nextToken);
  context.nextToken.clear();
  QueryServiceCalls::StreamOutcome outcome = calls.GetQueryResultsStream(request);
  if (!outcome.IsSuccess()) ThrowOnFailureResponse(outcome, "HY000");
  if (outcome.GetResult() == nullptr) {
    THROW_SQL_EXCEPTION("The streaming endpoint returned no result page.", "HY000");
  }
  return outcome.GetResultWithOwnership();
}

ResultPageSource PagesOf(QueryServiceCalls& calls, const ConnectionSettings& settings) {
  return [&calls, &settings](QueryContext& context) {
    return FetchResultBlock(calls, context, RowsPerPage(settings));
  };
}

ResultStreamSource StreamedPagesOf(QueryServiceCalls& calls, const ConnectionSettings& settings) {
  return [&calls, &settings](QueryContext& context) {
    return FetchResultBlockStream(calls, context, RowsPerPage(settings));
  };
}

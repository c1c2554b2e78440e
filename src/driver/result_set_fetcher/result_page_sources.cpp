/*
 * Binds a connection's service calls and settings into the page functions that a fetcher calls
 * once per block.
 */
#include "driver/result_set_fetcher/result_page_sources.h"

#include "driver/service/result_pages.h"

ResultPageSource PagesOf(QueryServiceCalls& calls, const ConnectionSettings& settings) {
  // Both captures are references, so the function must not be called after either object is gone;
  // RowsPerPage is evaluated at each call, not once here.
  return [&calls, &settings](const std::string& queryExecutionId, std::string& nextToken,
                             Zyl::Quarlo::Model::GetQueryResultsPageResult& spare) {
    return FetchResultBlock(calls, queryExecutionId, nextToken, RowsPerPage(settings), &spare);
  };
}

ResultStreamSource StreamedPagesOf(QueryServiceCalls& calls, const ConnectionSettings& settings) {
  return [&calls, &settings](const std::string& queryExecutionId, std::string& nextToken,
                             std::string& spareBlock) {
    return FetchResultBlockStream(calls, queryExecutionId, nextToken, RowsPerPage(settings),
                                  &spareBlock);
  };
}

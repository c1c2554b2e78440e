#pragma once
// Where the fetchers' pages come from: one results-API or streaming call per page of a query. The
// fetchers take the sources as functions, so they can be fed from memory.

#include <functional>
#include <memory>
#include <string>

#include "sdk/clients/quarlo/model/get_query_results_page_result.h"

class ConnectionSettings;
class QueryServiceCalls;
class ResultStreamPage;

// The next page of the query's results after the fetcher's token (the first page when it is
// empty); the call leaves the token of the page after it there (a failed call leaves it as it
// was). The new page may take the room of the fetcher's used-up one, also when the call fails.
using ResultPageSource = std::function<Zyl::Quarlo::Model::GetQueryResultsPageResult(
    const std::string& queryExecutionId, std::string& nextToken,
    Zyl::Quarlo::Model::GetQueryResultsPageResult& spare)>;
// The next streamed page after the fetcher's token, which the call clears (a failed call leaves
// it): the token of the page after it is the last line of the body. The body may be written into
// the room of the fetcher's used block, which the call may take.
using ResultStreamSource = std::function<std::shared_ptr<ResultStreamPage>(
    const std::string& queryExecutionId, std::string& nextToken, std::string& spareBlock)>;

// The sources over a connection's service calls, with pages of RowsToFetchPerBlock rows. The calls
// and the settings belong to the connection, which outlives its statements' fetchers.
ResultPageSource PagesOf(QueryServiceCalls& calls, const ConnectionSettings& settings);
ResultStreamSource StreamedPagesOf(QueryServiceCalls& calls, const ConnectionSettings& settings);

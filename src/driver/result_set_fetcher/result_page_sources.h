#pragma once
// Where the fetchers' pages come from: one results-API or streaming call per page of the
// context's query. The fetchers take the sources as functions, so they can be fed from memory.

#include <cstdint>
#include <functional>
#include <memory>

#include "sdk/clients/quarlo/model/get_query_results_result.h"

class ConnectionSettings;
class QueryServiceCalls;
class ResultStreamPage;
struct QueryContext;

// The next page of the context's results, after the context's next-page token (the first page
// when it is empty); the call leaves the token of the page after it in the context.
using ResultPageSource = std::function<Zyl::Quarlo::Model::GetQueryResultsResult(QueryContext&)>;
// The next streamed page after the context's next-page token, which the call clears: the token of
// the page after it is the last line of the body.
using ResultStreamSource = std::function<std::shared_ptr<ResultStreamPage>(QueryContext&)>;

// RowsToFetchPerBlock, kept within the service's page limits (1 to 1000).
int32_t RowsPerPage(const ConnectionSettings& settings);

// One GetQueryResults page of at most pageSize rows. Failures: SqlException HY000.
Zyl::Quarlo::Model::GetQueryResultsResult FetchResultBlock(QueryServiceCalls& calls,
                                                           QueryContext& context,
                                                           int32_t pageSize);
// One streamed page of at most pageSize rows. Failures: SqlException HY000.
std::shared_ptr<ResultStreamPage> FetchResultBlockStream(QueryServiceCalls& calls,
                                                         QueryContext& context, int32_t pageSize);

// The sources over a connection's service calls, with pages of RowsToFetchPerBlock rows. The calls
// and the settings belong to the connection, which outlives its statements' fetchers.
ResultPageSource PagesOf(QueryServiceCalls& calls, const ConnectionSettings& settings);
ResultStreamSource StreamedPagesOf(QueryServiceCalls& calls, const ConnectionSettings& settings);

#pragma once
// One page of a finished query's results per call, from the results API or the streaming
// endpoint. The caller keeps the token: it is sent (when not empty) and replaced by the token of
// the page after this one.

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/clients/quarlo/model/get_query_results_page_result.h"

class ConnectionSettings;
class QueryServiceCalls;
class ResultStreamPage;

// RowsToFetchPerBlock, kept within the service's page limits (1 to 1000).
int32_t RowsPerPage(const ConnectionSettings& settings);

// One GetQueryResults page of at most pageSize rows; nextToken becomes the page's NextToken. The
// page may take the room of spare, a used-up page. Failures: SqlException HY000, the token left as
// it was (the page can be asked again).
Zyl::Quarlo::Model::GetQueryResultsPageResult FetchResultBlock(
    QueryServiceCalls& calls, const std::string& queryExecutionId, std::string& nextToken,
    int32_t pageSize, Zyl::Quarlo::Model::GetQueryResultsPageResult* spare = nullptr);
// One streamed page of at most pageSize rows. The token is used up (cleared): the token of the
// page after it is the body's last line. The body may take the room of spareBlock (see
// ResultStreamRequest). Failures: SqlException HY000, the token left as it was.
std::shared_ptr<ResultStreamPage> FetchResultBlockStream(QueryServiceCalls& calls,
                                                         const std::string& queryExecutionId,
                                                         std::string& nextToken, int32_t pageSize,
                                                         std::string* spareBlock = nullptr);

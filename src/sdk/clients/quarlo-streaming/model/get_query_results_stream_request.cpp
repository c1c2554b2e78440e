// The query string of GetQueryResultsStream.
#include "sdk/clients/quarlo-streaming/model/get_query_results_stream_request.h"

namespace Zyl::QuarloStreaming::Model {

void GetQueryResultsStreamRequest::AddQueryStringParameters(Zyl::Http::URI& uri) const {
  if (m_queryExecutionIdHasBeenSet)
    uri.AddQueryStringParameter("QueryExecutionId", m_queryExecutionId);
  if (m_nextTokenHasBeenSet) uri.AddQueryStringParameter("NextToken", m_nextToken);
  // std::to_string ignores the host's locale, so a number never picks up separators.
  if (m_maxResultsHasBeenSet)
    uri.AddQueryStringParameter("MaxResults", std::to_string(m_maxResults));
  if (m_workGroupHasBeenSet) uri.AddQueryStringParameter("WorkGroup", m_workGroup);
  if (m_versionHasBeenSet) uri.AddQueryStringParameter("Version", m_version);
}

}  // namespace Zyl::QuarloStreaming::Model

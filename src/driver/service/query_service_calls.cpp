#include "driver/service/query_service_calls.h"

ResultStreamPage::~ResultStreamPage() = default;

QueryServiceCalls::~QueryServiceCalls() = default;

QueryServiceCalls::PageOutcome QueryServiceCalls::GetQueryResultsPage(
    const Zyl::Quarlo::Model::GetQueryResultsRequest& request) {
  ResultsOutcome outcome = GetQueryResults(request);
  if (!outcome.IsSuccess()) return outcome.GetErrorWithOwnership();
  return Zyl::Quarlo::Model::GetQueryResultsPageResult(outcome.GetResult());
}

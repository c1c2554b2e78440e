#include "driver/service/query_service_calls.h"

#include <algorithm>
#include <istream>
#include <string>

ResultStreamPage::~ResultStreamPage() = default;

bool ResultStreamPage::TakeBody(std::string& block) {
  block.clear();
  std::istream& body = Body();
  char chunk[16384];
  // What the buffer holds is taken before it is asked for more, so the bytes before a break are
  // kept (a read that breaks off reports none of what it copied).
  while (body.good()) {
    const std::streamsize held = body.rdbuf()->in_avail();
    if (held > 0) {
      body.read(chunk, std::min<std::streamsize>(held, sizeof chunk));
      block.append(chunk, static_cast<size_t>(body.gcount()));
    } else if (body.peek() == std::char_traits<char>::eof()) {
      break;
    }
  }
  return !body.bad();
}

QueryServiceCalls::~QueryServiceCalls() = default;

QueryServiceCalls::PageOutcome QueryServiceCalls::GetQueryResultsPage(
    const Zyl::Quarlo::Model::GetQueryResultsRequest& request,
    Zyl::Quarlo::Model::GetQueryResultsPageResult* /*spare*/) {
  ResultsOutcome outcome = GetQueryResults(request);
  if (!outcome.IsSuccess()) return outcome.GetErrorWithOwnership();
  return Zyl::Quarlo::Model::GetQueryResultsPageResult(outcome.GetResult());
}

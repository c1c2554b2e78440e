// Reading GetQueryResultsStream's answer: the body moves in untouched, two headers are read.
#include "sdk/clients/quarlo-streaming/model/get_query_results_stream_result.h"

#include "sdk/core/utils/string_utils.h"

namespace Zyl::QuarloStreaming::Model {

// The members hold their defaults before the assignment runs, so an answer without the two headers
// gives an update count of 0 and an empty request id.
GetQueryResultsStreamResult::GetQueryResultsStreamResult(UnparsedResult&& result) {
  *this = std::move(result);
}

GetQueryResultsStreamResult::GetQueryResultsStreamResult(
    GetQueryResultsStreamResult&& other) noexcept
    : m_body(std::move(other.m_body)),
      m_updateCount(other.m_updateCount),
      m_requestId(std::move(other.m_requestId)) {}

GetQueryResultsStreamResult& GetQueryResultsStreamResult::operator=(UnparsedResult&& result) {
  m_body = result.TakeOwnershipOfPayload();
  // The transport keeps response header names in lower case.
  const Zyl::Http::HeaderValueCollection& headers = result.GetHeaderValueCollection();
  if (const auto updateCount = headers.find("x-qorx-quarlo-update-count");
      updateCount != headers.end()) {
    // A header that is present but has no leading digits stores 0, whereas a missing header leaves
    // the earlier count: a result holding 7 becomes 0 in the first case and stays 7 in the second.
    m_updateCount = Zyl::Utils::StringUtils::ConvertToInt64(updateCount->second.c_str());
  }
  if (const auto requestId = headers.find("x-qorx-requestid"); requestId != headers.end()) {
    m_requestId = requestId->second;
  }
  return *this;
}

GetQueryResultsStreamResult& GetQueryResultsStreamResult::operator=(
    GetQueryResultsStreamResult&& other) noexcept {
  // Moving a string onto itself leaves its content unspecified, so self-assignment must skip the
  // member moves.
  if (this != &other) {
    m_body = std::move(other.m_body);
    // The count is copied, so the source still reports it after its stream has moved away.
    m_updateCount = other.m_updateCount;
    m_requestId = std::move(other.m_requestId);
  }
  return *this;
}

}  // namespace Zyl::QuarloStreaming::Model

// Generated from tinyrest.service.json; do not edit.
// Reader of FetchResult.

#include "sdk/clients/tinyrest/model/fetch_result.h"

#include "sdk/clients/tinyrest/model/rest_json_members.h"

namespace Zyl::TinyRest::Model {

FetchResult::FetchResult(Zyl::VeltroWebServiceResult<Zyl::Utils::Stream::ResponseStream>&& result) { *this = std::move(result); }

FetchResult::FetchResult(FetchResult&& other) noexcept
    : m_payload(std::move(other.m_payload)),
      m_requestId(std::move(other.m_requestId)),
      m_answerEndpoint(std::move(other.m_answerEndpoint)),
      m_answerStatus(other.m_answerStatus) {}

FetchResult& FetchResult::operator=(FetchResult&& other) noexcept {
  if (this != &other) {
    m_payload = std::move(other.m_payload);
    m_requestId = std::move(other.m_requestId);
    m_answerEndpoint = std::move(other.m_answerEndpoint);
    m_answerStatus = other.m_answerStatus;
  }
  return *this;
}

FetchResult& FetchResult::operator=(Zyl::VeltroWebServiceResult<Zyl::Utils::Stream::ResponseStream>&& result) {
  m_payload = result.TakeOwnershipOfPayload();
  m_answerEndpoint = result.GetEndpoint();
  m_answerStatus = result.GetResponseCode();
  const RestMembers::Headers& headers = result.GetHeaderValueCollection();
  RestMembers::ReadHeader(headers, "x-qorx-requestid", m_requestId, RestMembers::HeaderText);
  return *this;
}

}  // namespace Zyl::TinyRest::Model

// Generated from tinyxml.service.json; do not edit.
// Reader of GetFileResult.

#include "sdk/clients/tiny-xml/model/get_file_result.h"

#include "sdk/clients/tiny-xml/model/xml_members.h"

namespace Zyl::TinyXml::Model {

GetFileResult::GetFileResult(Zyl::VeltroWebServiceResult<Zyl::Utils::Stream::ResponseStream>&& result) { *this = std::move(result); }

GetFileResult::GetFileResult(GetFileResult&& other) noexcept
    : m_body(std::move(other.m_body)),
      m_length(other.m_length),
      m_modified(std::move(other.m_modified)),
      m_retain(std::move(other.m_retain)),
      m_deleted(other.m_deleted),
      m_meta(std::move(other.m_meta)),
      m_requestId(std::move(other.m_requestId)),
      m_answerEndpoint(std::move(other.m_answerEndpoint)),
      m_answerStatus(other.m_answerStatus) {}

GetFileResult& GetFileResult::operator=(GetFileResult&& other) noexcept {
  if (this != &other) {
    m_body = std::move(other.m_body);
    m_length = other.m_length;
    m_modified = std::move(other.m_modified);
    m_retain = std::move(other.m_retain);
    m_deleted = other.m_deleted;
    m_meta = std::move(other.m_meta);
    m_requestId = std::move(other.m_requestId);
    m_answerEndpoint = std::move(other.m_answerEndpoint);
    m_answerStatus = other.m_answerStatus;
  }
  return *this;
}

GetFileResult& GetFileResult::operator=(Zyl::VeltroWebServiceResult<Zyl::Utils::Stream::ResponseStream>&& result) {
  m_body = result.TakeOwnershipOfPayload();
  m_answerEndpoint = result.GetEndpoint();
  m_answerStatus = result.GetResponseCode();
  const RestMembers::Headers& headers = result.GetHeaderValueCollection();
  RestMembers::ReadHeader(headers, "content-length", m_length, RestMembers::HeaderLong);
  RestMembers::ReadHeader(headers, "last-modified", m_modified, RestMembers::HeaderRfc822Date);
  RestMembers::ReadHeader(headers, "x-retain", m_retain, RestMembers::HeaderIso8601Date);
  RestMembers::ReadHeader(headers, "x-deleted", m_deleted, RestMembers::HeaderBoolean);
  RestMembers::ReadHeaderMap(headers, "x-meta-", m_meta);
  RestMembers::ReadHeader(headers, "x-qor-request-id", m_requestId, RestMembers::HeaderText);
  return *this;
}

}  // namespace Zyl::TinyXml::Model

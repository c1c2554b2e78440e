// Generated from tinyxml.service.json; do not edit.
// Reader of HeadFileResult.

#include "sdk/clients/tiny-xml/model/head_file_result.h"

#include "sdk/clients/tiny-xml/model/xml_members.h"

namespace Zyl::TinyXml::Model {

HeadFileResult::HeadFileResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result) { *this = result; }

HeadFileResult& HeadFileResult::operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result) {
  const RestMembers::Headers& headers = result.GetHeaderValueCollection();
  RestMembers::ReadHeader(headers, "content-length", m_length, RestMembers::HeaderLong);
  RestMembers::ReadHeader(headers, "x-qor-request-id", m_requestId, RestMembers::HeaderText);
  return *this;
}

}  // namespace Zyl::TinyXml::Model

// Generated from tinyxml.service.json; do not edit.
// Reader of GetBoxResult.

#include "sdk/clients/tiny-xml/model/get_box_result.h"

#include "sdk/clients/tiny-xml/model/xml_members.h"

namespace Zyl::TinyXml::Model {

GetBoxResult::GetBoxResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result) { *this = result; }

GetBoxResult& GetBoxResult::operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result) {
  const Zyl::Utils::Xml::XmlNode root = result.GetPayload().GetRootElement();
  if (!root.IsNull()) {
    m_box = root;
  }
  const RestMembers::Headers& headers = result.GetHeaderValueCollection();
  RestMembers::ReadHeader(headers, "x-qor-request-id", m_requestId, RestMembers::HeaderText);
  return *this;
}

}  // namespace Zyl::TinyXml::Model

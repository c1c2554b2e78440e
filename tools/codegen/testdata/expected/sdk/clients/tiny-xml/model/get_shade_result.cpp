// Generated from tinyxml.service.json; do not edit.
// Reader of GetShadeResult.

#include "sdk/clients/tiny-xml/model/get_shade_result.h"

#include "sdk/clients/tiny-xml/model/xml_members.h"

namespace Zyl::TinyXml::Model {

GetShadeResult::GetShadeResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result) { *this = result; }

GetShadeResult& GetShadeResult::operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result) {
  const Zyl::Utils::Xml::XmlNode root = result.GetPayload().GetRootElement();
  if (!root.IsNull()) {
    m_shade = XmlMembers::EnumOf<Shade, ShadeMapper::GetShadeForName>(root);
  }
  const RestMembers::Headers& headers = result.GetHeaderValueCollection();
  RestMembers::ReadHeader(headers, "x-qor-request-id", m_requestId, RestMembers::HeaderText);
  return *this;
}

}  // namespace Zyl::TinyXml::Model

// Generated from tinyxml.service.json; do not edit.
// Reader of ListBoxesResult.

#include "sdk/clients/tiny-xml/model/list_boxes_result.h"

#include "sdk/clients/tiny-xml/model/xml_members.h"

namespace Zyl::TinyXml::Model {

ListBoxesResult::ListBoxesResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result) { *this = result; }

ListBoxesResult& ListBoxesResult::operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result) {
  const Zyl::Utils::Xml::XmlNode root = result.GetPayload().GetRootElement();
  if (!root.IsNull()) {
    XmlMembers::ReadFlattenedList(root, "Box", m_boxes, XmlMembers::ShapeOf<Box>);
    XmlMembers::ReadElement(root, "Count", m_count, XmlMembers::IntegerOf);
  }
  const RestMembers::Headers& headers = result.GetHeaderValueCollection();
  RestMembers::ReadHeader(headers, "x-qor-charged", m_charged, SortMapper::GetSortForName);
  RestMembers::ReadHeader(headers, "x-qor-request-id", m_requestId, RestMembers::HeaderText);
  return *this;
}

}  // namespace Zyl::TinyXml::Model

// Generated from tinyxml.service.json; do not edit.
// Reader of Grantee.

#include "sdk/clients/tiny-xml/model/grantee.h"

#include "sdk/clients/tiny-xml/model/xml_members.h"

namespace Zyl::TinyXml::Model {

Grantee::Grantee(const Zyl::Utils::Xml::XmlNode& xmlNode) { *this = xmlNode; }

Grantee& Grantee::operator=(const Zyl::Utils::Xml::XmlNode& xmlNode) {
  const Zyl::Utils::Xml::XmlNode node = xmlNode;
  if (node.IsNull()) return *this;
  if (XmlMembers::ReadAttribute(node, "xsi:type", m_type, SortMapper::GetSortForName)) m_typeHasBeenSet = true;
  if (XmlMembers::ReadElement(node, "Name", m_name, XmlMembers::TextOf)) m_nameHasBeenSet = true;
  return *this;
}

}  // namespace Zyl::TinyXml::Model

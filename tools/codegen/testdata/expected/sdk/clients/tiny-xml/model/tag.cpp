// Generated from tinyxml.service.json; do not edit.
// Reader of Tag.

#include "sdk/clients/tiny-xml/model/tag.h"

#include "sdk/clients/tiny-xml/model/xml_members.h"

namespace Zyl::TinyXml::Model {

Tag::Tag(const Zyl::Utils::Xml::XmlNode& xmlNode) { *this = xmlNode; }

Tag& Tag::operator=(const Zyl::Utils::Xml::XmlNode& xmlNode) {
  const Zyl::Utils::Xml::XmlNode node = xmlNode;
  if (node.IsNull()) return *this;
  if (XmlMembers::ReadElement(node, "Key", m_key, XmlMembers::TextOf)) m_keyHasBeenSet = true;
  if (XmlMembers::ReadElement(node, "Value", m_value, XmlMembers::TextOf)) m_valueHasBeenSet = true;
  return *this;
}

}  // namespace Zyl::TinyXml::Model

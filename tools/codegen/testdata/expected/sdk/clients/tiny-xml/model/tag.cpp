// Generated from tinyxml.service.json; do not edit.
// Reader and writer of Tag.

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

void Tag::WriteXmlElement(std::string& out, const char* name) const {
  out += '<';
  out += name;
  out += '>';
  if (m_keyHasBeenSet) XmlMembers::WriteValueElement<std::string>(out, "Key", m_key);
  if (m_valueHasBeenSet) XmlMembers::WriteValueElement<std::string>(out, "Value", m_value);
  XmlMembers::CloseXmlElement(out, name);
}

}  // namespace Zyl::TinyXml::Model

// Generated from tinyxml.service.json; do not edit.
// Reader and writer of Lid.

#include "sdk/clients/tiny-xml/model/lid.h"

#include "sdk/clients/tiny-xml/model/xml_members.h"

namespace Zyl::TinyXml::Model {

Lid::Lid(const Zyl::Utils::Xml::XmlNode& xmlNode) { *this = xmlNode; }

Lid& Lid::operator=(const Zyl::Utils::Xml::XmlNode& xmlNode) {
  const Zyl::Utils::Xml::XmlNode node = xmlNode;
  if (node.IsNull()) return *this;
  if (XmlMembers::ReadAttribute(node, "xsi:type", m_kind, ShadeMapper::GetShadeForName)) m_kindHasBeenSet = true;
  if (XmlMembers::ReadElement(node, "Note", m_note, XmlMembers::TextOf)) m_noteHasBeenSet = true;
  return *this;
}

void Lid::WriteXmlElement(std::string& out, const char* name) const {
  out += '<';
  out += name;
  XmlMembers::WriteXmlAttribute(out, "xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
  if (m_kindHasBeenSet) XmlMembers::WriteXmlAttribute(out, "xsi:type", ShadeMapper::GetNameForShade(m_kind));
  out += '>';
  if (m_noteHasBeenSet) XmlMembers::WriteValueElement<std::string>(out, "Note", m_note);
  XmlMembers::CloseXmlElement(out, name);
}

}  // namespace Zyl::TinyXml::Model

// Generated from tinyxml.service.json; do not edit.
// Reader and writer of Crate.

#include "sdk/clients/tiny-xml/model/crate.h"

#include "sdk/clients/tiny-xml/model/xml_members.h"

namespace Zyl::TinyXml::Model {

Crate::Crate(const Zyl::Utils::Xml::XmlNode& xmlNode) { *this = xmlNode; }

Crate& Crate::operator=(const Zyl::Utils::Xml::XmlNode& xmlNode) {
  const Zyl::Utils::Xml::XmlNode node = xmlNode;
  if (node.IsNull()) return *this;
  if (XmlMembers::ReadElement(node, "Name", m_name, XmlMembers::TextOf)) m_nameHasBeenSet = true;
  if (XmlMembers::ReadElement(node, "CrateSize", m_size, XmlMembers::LongOf)) m_sizeHasBeenSet = true;
  if (XmlMembers::ReadElement(node, "Open", m_open, XmlMembers::BooleanOf)) m_openHasBeenSet = true;
  if (XmlMembers::ReadElement(node, "Packed", m_packed, XmlMembers::DateOf)) m_packedHasBeenSet = true;
  if (XmlMembers::ReadElement(node, "Shade", m_shade, XmlMembers::EnumOf<Shade, ShadeMapper::GetShadeForName>)) m_shadeHasBeenSet = true;
  if (XmlMembers::ReadShape(node, "Lid", m_lid)) m_lidHasBeenSet = true;
  if (XmlMembers::ReadWrappedList(node, "TagSet", "Tag", m_tags, XmlMembers::ShapeOf<Tag>)) m_tagsHasBeenSet = true;
  if (XmlMembers::ReadFlattenedList(node, "Label", m_labels, XmlMembers::TextOf)) m_labelsHasBeenSet = true;
  if (XmlMembers::ReadFlattenedList(node, "Shade", m_shades, XmlMembers::EnumOf<Shade, ShadeMapper::GetShadeForName>)) m_shadesHasBeenSet = true;
  if (XmlMembers::ReadShape(node, "Empty", m_empty)) m_emptyHasBeenSet = true;
  return *this;
}

void Crate::WriteXmlElement(std::string& out, const char* name) const {
  out += '<';
  out += name;
  out += '>';
  if (m_nameHasBeenSet) XmlMembers::WriteValueElement<std::string>(out, "Name", m_name);
  if (m_sizeHasBeenSet) XmlMembers::WriteValueElement<int64_t>(out, "CrateSize", m_size);
  if (m_openHasBeenSet) XmlMembers::WriteValueElement<bool>(out, "Open", m_open);
  if (m_packedHasBeenSet) XmlMembers::WriteValueElement<Zyl::Utils::DateTime>(out, "Packed", m_packed);
  if (m_shadeHasBeenSet) XmlMembers::WriteEnumElement<Shade, &ShadeMapper::GetNameForShade>(out, "Shade", m_shade);
  if (m_lidHasBeenSet) XmlMembers::WriteShapeElement<Lid>(out, "Lid", m_lid);
  if (m_tagsHasBeenSet) XmlMembers::WriteWrappedList(out, "TagSet", "Tag", m_tags, XmlMembers::WriteShapeElement<Tag>);
  if (m_labelsHasBeenSet) XmlMembers::WriteFlattenedList(out, "Label", m_labels, XmlMembers::WriteValueElement<std::string>);
  if (m_shadesHasBeenSet) XmlMembers::WriteFlattenedList(out, "Shade", m_shades, XmlMembers::WriteEnumElement<Shade, &ShadeMapper::GetNameForShade>);
  if (m_emptyHasBeenSet) XmlMembers::WriteShapeElement<Nothing>(out, "Empty", m_empty);
  XmlMembers::CloseXmlElement(out, name);
}

}  // namespace Zyl::TinyXml::Model

// Generated from tinyxml.service.json; do not edit.
// Reader of Box.

#include "sdk/clients/tiny-xml/model/box.h"

#include "sdk/clients/tiny-xml/model/xml_members.h"

namespace Zyl::TinyXml::Model {

Box::Box(const Zyl::Utils::Xml::XmlNode& xmlNode) { *this = xmlNode; }

Box& Box::operator=(const Zyl::Utils::Xml::XmlNode& xmlNode) {
  const Zyl::Utils::Xml::XmlNode node = xmlNode;
  if (node.IsNull()) return *this;
  if (XmlMembers::ReadElement(node, "Name", m_name, XmlMembers::TextOf)) m_nameHasBeenSet = true;
  if (XmlMembers::ReadElement(node, "BoxSize", m_size, XmlMembers::LongOf)) m_sizeHasBeenSet = true;
  if (XmlMembers::ReadElement(node, "Open", m_open, XmlMembers::BooleanOf)) m_openHasBeenSet = true;
  if (XmlMembers::ReadElement(node, "Seen", m_seen, XmlMembers::DateOf)) m_seenHasBeenSet = true;
  if (XmlMembers::ReadElement(node, "Shade", m_shade, XmlMembers::EnumOf<Shade, ShadeMapper::GetShadeForName>)) m_shadeHasBeenSet = true;
  if (XmlMembers::ReadShape(node, "Owner", m_owner)) m_ownerHasBeenSet = true;
  if (XmlMembers::ReadWrappedList(node, "TagSet", "Tag", m_tags, XmlMembers::ShapeOf<Tag>)) m_tagsHasBeenSet = true;
  if (XmlMembers::ReadFlattenedList(node, "Label", m_labels, XmlMembers::TextOf)) m_labelsHasBeenSet = true;
  if (XmlMembers::ReadFlattenedList(node, "Shade", m_shades, XmlMembers::EnumOf<Shade, ShadeMapper::GetShadeForName>)) m_shadesHasBeenSet = true;
  return *this;
}

}  // namespace Zyl::TinyXml::Model

// Generated from tinyquery.service.json; do not edit.
// Reader of Grant.

#include "sdk/clients/tinyquery/model/grant.h"

#include "sdk/clients/tinyquery/model/xml_members.h"

namespace Zyl::TinyQuery::Model {

Grant::Grant(const Zyl::Utils::Xml::XmlNode& xmlNode) { *this = xmlNode; }

Grant& Grant::operator=(const Zyl::Utils::Xml::XmlNode& xmlNode) {
  const Zyl::Utils::Xml::XmlNode node = xmlNode;
  if (node.IsNull()) return *this;
  if (XmlMembers::ReadElement(node, "Holder", m_holder, XmlMembers::TextOf)) m_holderHasBeenSet = true;
  if (XmlMembers::ReadElement(node, "Until", m_until, XmlMembers::DateOf)) m_untilHasBeenSet = true;
  return *this;
}

}  // namespace Zyl::TinyQuery::Model

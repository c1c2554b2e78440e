// Generated from tinyquery.service.json; do not edit.
// Reader and form writer of Pair.

#include "sdk/clients/tinyquery/model/pair.h"

#include "sdk/clients/tinyquery/model/xml_members.h"
#include "sdk/clients/tinyquery/model/query_members.h"

namespace Zyl::TinyQuery::Model {

Pair::Pair(const Zyl::Utils::Xml::XmlNode& xmlNode) { *this = xmlNode; }

Pair& Pair::operator=(const Zyl::Utils::Xml::XmlNode& xmlNode) {
  const Zyl::Utils::Xml::XmlNode node = xmlNode;
  if (node.IsNull()) return *this;
  if (XmlMembers::ReadElement(node, "key", m_key, XmlMembers::TextOf)) m_keyHasBeenSet = true;
  if (XmlMembers::ReadElement(node, "Count", m_count, XmlMembers::IntegerOf)) m_countHasBeenSet = true;
  return *this;
}

void Pair::OutputToForm(std::string& body, const std::string& prefix) const {
  if (m_keyHasBeenSet) QueryMembers::WriteText(body, prefix + "key", m_key);
  if (m_countHasBeenSet) QueryMembers::WriteText(body, prefix + "Count", m_count);
}

}  // namespace Zyl::TinyQuery::Model

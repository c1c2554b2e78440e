/*
 * Forwards each read to the library element it points at, and turns a null handle or a missing
 * name or attribute into an empty result, so lookups can be chained without a check at each step.
 */
#include "sdk/core/utils/xml/xml_node.h"

#include "sdk/core/utils/xml/line_end_escaping_printer.h"

namespace Zyl::Utils::Xml {

XmlNode XmlNode::FirstChild(const char* name) const {
  return XmlNode(m_node != nullptr ? m_node->FirstChildElement(name) : nullptr, m_doc);
}

XmlNode XmlNode::NextNode(const char* name) const {
  return XmlNode(m_node != nullptr ? m_node->NextSiblingElement(name) : nullptr, m_doc);
}

std::string XmlNode::GetName() const {
  const char* name = m_node != nullptr ? m_node->Name() : nullptr;
  return name != nullptr ? name : "";
}

std::string XmlNode::GetText() const {
  // Prints the children, not the element's own tag; nested elements therefore appear with their
  // markup.
  return m_node != nullptr ? LineEndEscapingPrinter::PrintChildren(*m_node) : "";
}

std::string XmlNode::GetAttributeValue(const std::string& name) const {
  const char* value = m_node != nullptr ? m_node->Attribute(name.c_str()) : nullptr;
  return value != nullptr ? value : "";
}

bool XmlNode::HasChildren() const { return m_node != nullptr && !m_node->NoChildren(); }

}  // namespace Zyl::Utils::Xml

#pragma once
// Generated from tinyxml.service.json; do not edit.
// The shape Nothing, read from its own element and written as one.

#include <string>

#include "sdk/core/utils/xml/xml_node.h"

namespace Zyl::TinyXml::Model {

class Nothing {
 public:
  Nothing() = default;
  explicit Nothing(const Zyl::Utils::Xml::XmlNode& xmlNode);
  // Takes the members whose children (or attributes) the element has; the others keep theirs.
  Nothing& operator=(const Zyl::Utils::Xml::XmlNode& xmlNode);
  // Appends the element of that name, with the members that were set.
  void WriteXmlElement(std::string& out, const char* name) const;

 private:
};

}  // namespace Zyl::TinyXml::Model

#pragma once
// Generated from tinyxml.service.json; do not edit.
// The shape Tag, read from its own element and written as one.

#include <string>
#include <utility>

#include "sdk/core/utils/xml/xml_node.h"

namespace Zyl::TinyXml::Model {

class Tag {
 public:
  Tag() = default;
  explicit Tag(const Zyl::Utils::Xml::XmlNode& xmlNode);
  // Takes the members whose children (or attributes) the element has; the others keep theirs.
  Tag& operator=(const Zyl::Utils::Xml::XmlNode& xmlNode);
  // Appends the element of that name, with the members that were set.
  void WriteXmlElement(std::string& out, const char* name) const;

  const std::string& GetKey() const { return m_key; }
  bool KeyHasBeenSet() const { return m_keyHasBeenSet; }
  void SetKey(const std::string& value) {
    m_key = value;
    m_keyHasBeenSet = true;
  }
  void SetKey(std::string&& value) {
    m_key = std::move(value);
    m_keyHasBeenSet = true;
  }

  const std::string& GetValue() const { return m_value; }
  bool ValueHasBeenSet() const { return m_valueHasBeenSet; }
  void SetValue(const std::string& value) {
    m_value = value;
    m_valueHasBeenSet = true;
  }
  void SetValue(std::string&& value) {
    m_value = std::move(value);
    m_valueHasBeenSet = true;
  }

 private:
  std::string m_key{};
  bool m_keyHasBeenSet = false;
  std::string m_value{};
  bool m_valueHasBeenSet = false;
};

}  // namespace Zyl::TinyXml::Model

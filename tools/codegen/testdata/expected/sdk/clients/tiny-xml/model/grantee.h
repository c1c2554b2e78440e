#pragma once
// Generated from tinyxml.service.json; do not edit.
// The shape Grantee, read from its own element.

#include <cstdint>
#include <string>
#include <utility>

#include "sdk/clients/tiny-xml/model/sort.h"
#include "sdk/core/utils/xml/xml_node.h"

namespace Zyl::TinyXml::Model {

class Grantee {
 public:
  Grantee() = default;
  explicit Grantee(const Zyl::Utils::Xml::XmlNode& xmlNode);
  // Takes the members whose children (or attributes) the element has; the others keep theirs.
  Grantee& operator=(const Zyl::Utils::Xml::XmlNode& xmlNode);

  Sort GetType() const { return m_type; }
  bool TypeHasBeenSet() const { return m_typeHasBeenSet; }
  void SetType(Sort value) {
    m_type = value;
    m_typeHasBeenSet = true;
  }

  const std::string& GetName() const { return m_name; }
  bool NameHasBeenSet() const { return m_nameHasBeenSet; }
  void SetName(const std::string& value) {
    m_name = value;
    m_nameHasBeenSet = true;
  }
  void SetName(std::string&& value) {
    m_name = std::move(value);
    m_nameHasBeenSet = true;
  }

 private:
  Sort m_type{};
  bool m_typeHasBeenSet = false;
  std::string m_name{};
  bool m_nameHasBeenSet = false;
};

}  // namespace Zyl::TinyXml::Model

#pragma once
// Generated from tinyquery.service.json; do not edit.
// The shape Pair.

#include <cstdint>
#include <string>
#include <utility>

#include "sdk/core/utils/xml/xml_node.h"

namespace Zyl::TinyQuery::Model {

class Pair {
 public:
  Pair() = default;
  explicit Pair(const Zyl::Utils::Xml::XmlNode& xmlNode);
  // Takes the members whose children the element has; the others keep theirs.
  Pair& operator=(const Zyl::Utils::Xml::XmlNode& xmlNode);
  // Each set member as "<prefix><Key>=<value>&", in member order.
  void OutputToForm(std::string& body, const std::string& prefix) const;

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

  int32_t GetCount() const { return m_count; }
  bool CountHasBeenSet() const { return m_countHasBeenSet; }
  void SetCount(int32_t value) {
    m_count = value;
    m_countHasBeenSet = true;
  }

 private:
  std::string m_key{};
  bool m_keyHasBeenSet = false;
  int32_t m_count{};
  bool m_countHasBeenSet = false;
};

}  // namespace Zyl::TinyQuery::Model

#pragma once
// Generated from tinyquery.service.json; do not edit.
// The shape Grant.

#include <string>
#include <utility>

#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/xml/xml_node.h"

namespace Zyl::TinyQuery::Model {

class Grant {
 public:
  Grant() = default;
  explicit Grant(const Zyl::Utils::Xml::XmlNode& xmlNode);
  // Takes the members whose children the element has; the others keep theirs.
  Grant& operator=(const Zyl::Utils::Xml::XmlNode& xmlNode);

  const std::string& GetHolder() const { return m_holder; }
  bool HolderHasBeenSet() const { return m_holderHasBeenSet; }
  void SetHolder(const std::string& value) {
    m_holder = value;
    m_holderHasBeenSet = true;
  }
  void SetHolder(std::string&& value) {
    m_holder = std::move(value);
    m_holderHasBeenSet = true;
  }

  const Zyl::Utils::DateTime& GetUntil() const { return m_until; }
  bool UntilHasBeenSet() const { return m_untilHasBeenSet; }
  void SetUntil(const Zyl::Utils::DateTime& value) {
    m_until = value;
    m_untilHasBeenSet = true;
  }
  void SetUntil(Zyl::Utils::DateTime&& value) {
    m_until = std::move(value);
    m_untilHasBeenSet = true;
  }

 private:
  std::string m_holder{};
  bool m_holderHasBeenSet = false;
  Zyl::Utils::DateTime m_until{};
  bool m_untilHasBeenSet = false;
};

}  // namespace Zyl::TinyQuery::Model

#pragma once
// Generated from tinyquery.service.json; do not edit.
// The shape ResponseMetadata.

#include <string>
#include <utility>

#include "sdk/core/utils/xml/xml_node.h"

namespace Zyl::TinyQuery::Model {

class ResponseMetadata {
 public:
  ResponseMetadata() = default;
  explicit ResponseMetadata(const Zyl::Utils::Xml::XmlNode& xmlNode);
  // Takes the members whose children the element has; the others keep theirs.
  ResponseMetadata& operator=(const Zyl::Utils::Xml::XmlNode& xmlNode);

  const std::string& GetRequestId() const { return m_requestId; }
  bool RequestIdHasBeenSet() const { return m_requestIdHasBeenSet; }
  void SetRequestId(const std::string& value) {
    m_requestId = value;
    m_requestIdHasBeenSet = true;
  }
  void SetRequestId(std::string&& value) {
    m_requestId = std::move(value);
    m_requestIdHasBeenSet = true;
  }

 private:
  std::string m_requestId{};
  bool m_requestIdHasBeenSet = false;
};

}  // namespace Zyl::TinyQuery::Model

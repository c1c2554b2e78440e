#pragma once
// Generated from tinyxml.service.json; do not edit.
// The result of GetBox.

#include <string>
#include <utility>

#include "sdk/clients/tiny-xml/model/box.h"
#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/xml/xml_document.h"

namespace Zyl::TinyXml::Model {

class GetBoxResult {
 public:
  GetBoxResult() = default;
  GetBoxResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result);  // NOLINT: the operation's outcome converts
  // An absent element or header leaves its member as it was; lists are appended to.
  GetBoxResult& operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result);

  const Box& GetBox() const { return m_box; }
  void SetBox(const Box& value) {
    m_box = value;
  }
  void SetBox(Box&& value) {
    m_box = std::move(value);
  }

  const std::string& GetRequestId() const { return m_requestId; }
  void SetRequestId(const std::string& value) {
    m_requestId = value;
  }
  void SetRequestId(std::string&& value) {
    m_requestId = std::move(value);
  }

 private:
  Box m_box{};
  std::string m_requestId{};
};

}  // namespace Zyl::TinyXml::Model

#pragma once
// Generated from tinyxml.service.json; do not edit.
// The result of GetShade.

#include <cstdint>
#include <string>
#include <utility>

#include "sdk/clients/tiny-xml/model/shade.h"
#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/xml/xml_document.h"

namespace Zyl::TinyXml::Model {

class GetShadeResult {
 public:
  GetShadeResult() = default;
  GetShadeResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result);  // NOLINT: the operation's outcome converts
  // An absent element or header leaves its member as it was; lists are appended to.
  GetShadeResult& operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result);

  Shade GetShade() const { return m_shade; }
  void SetShade(Shade value) {
    m_shade = value;
  }

  const std::string& GetRequestId() const { return m_requestId; }
  void SetRequestId(const std::string& value) {
    m_requestId = value;
  }
  void SetRequestId(std::string&& value) {
    m_requestId = std::move(value);
  }

 private:
  Shade m_shade{};
  std::string m_requestId{};
};

}  // namespace Zyl::TinyXml::Model

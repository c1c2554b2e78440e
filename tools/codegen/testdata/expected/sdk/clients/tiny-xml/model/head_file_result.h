#pragma once
// Generated from tinyxml.service.json; do not edit.
// The result of HeadFile.

#include <cstdint>
#include <string>
#include <utility>

#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/xml/xml_document.h"

namespace Zyl::TinyXml::Model {

class HeadFileResult {
 public:
  HeadFileResult() = default;
  HeadFileResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result);  // NOLINT: the operation's outcome converts
  // An absent element or header leaves its member as it was; lists are appended to.
  HeadFileResult& operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result);

  int64_t GetLength() const { return m_length; }
  void SetLength(int64_t value) {
    m_length = value;
  }

  const std::string& GetRequestId() const { return m_requestId; }
  void SetRequestId(const std::string& value) {
    m_requestId = value;
  }
  void SetRequestId(std::string&& value) {
    m_requestId = std::move(value);
  }

 private:
  int64_t m_length{};
  std::string m_requestId{};
};

}  // namespace Zyl::TinyXml::Model

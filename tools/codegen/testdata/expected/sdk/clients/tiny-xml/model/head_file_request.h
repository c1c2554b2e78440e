#pragma once
// Generated from tinyxml.service.json; do not edit.
// The request of HeadFile.

#include <string>
#include <utility>

#include "sdk/clients/tiny-xml/tiny_xml_request.h"

namespace Zyl::TinyXml::Model {

class HeadFileRequest : public TinyXmlRequest {
 public:
  HeadFileRequest() = default;

  const char* GetServiceRequestName() const override { return "HeadFile"; }
  // No body.
  std::string SerializePayload() const override { return {}; }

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

 private:
  std::string m_key{};
  bool m_keyHasBeenSet = false;
};

}  // namespace Zyl::TinyXml::Model

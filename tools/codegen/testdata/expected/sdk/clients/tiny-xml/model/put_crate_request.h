#pragma once
// Generated from tinyxml.service.json; do not edit.
// The request of PutCrate.

#include <string>
#include <utility>

#include "sdk/clients/tiny-xml/model/crate.h"
#include "sdk/clients/tiny-xml/tiny_xml_request.h"

namespace Zyl::TinyXml::Model {

class PutCrateRequest : public TinyXmlRequest {
 public:
  PutCrateRequest() = default;

  const char* GetServiceRequestName() const override { return "PutCrate"; }
  // The document of the payload member; no body while it is not set.
  std::string SerializePayload() const override;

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

  const Crate& GetCrate() const { return m_crate; }
  bool CrateHasBeenSet() const { return m_crateHasBeenSet; }
  void SetCrate(const Crate& value) {
    m_crate = value;
    m_crateHasBeenSet = true;
  }
  void SetCrate(Crate&& value) {
    m_crate = std::move(value);
    m_crateHasBeenSet = true;
  }

 private:
  std::string m_key{};
  bool m_keyHasBeenSet = false;
  Crate m_crate{};
  bool m_crateHasBeenSet = false;
};

}  // namespace Zyl::TinyXml::Model

#pragma once
// Generated from tinyxml.service.json; do not edit.
// The request of GetBox.

#include <string>

#include "sdk/clients/tiny-xml/tiny_xml_request.h"

namespace Zyl::TinyXml::Model {

class GetBoxRequest : public TinyXmlRequest {
 public:
  GetBoxRequest() = default;

  const char* GetServiceRequestName() const override { return "GetBox"; }
  // No body.
  std::string SerializePayload() const override { return {}; }

 private:
};

}  // namespace Zyl::TinyXml::Model

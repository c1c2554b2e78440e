#pragma once
// Generated from tinyxml.service.json; do not edit.
// The request of GetShade.

#include <string>

#include "sdk/clients/tiny-xml/tiny_xml_request.h"

namespace Zyl::TinyXml::Model {

class GetShadeRequest : public TinyXmlRequest {
 public:
  GetShadeRequest() = default;

  const char* GetServiceRequestName() const override { return "GetShade"; }
  // No body.
  std::string SerializePayload() const override { return {}; }

 private:
};

}  // namespace Zyl::TinyXml::Model

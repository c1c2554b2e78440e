#pragma once
// Generated from tinyxml.service.json; do not edit.
// The request of ListBoxes.

#include <string>

#include "sdk/clients/tiny-xml/tiny_xml_request.h"

namespace Zyl::TinyXml::Model {

class ListBoxesRequest : public TinyXmlRequest {
 public:
  ListBoxesRequest() = default;

  const char* GetServiceRequestName() const override { return "ListBoxes"; }
  // No body.
  std::string SerializePayload() const override { return {}; }

 private:
};

}  // namespace Zyl::TinyXml::Model

#pragma once
// Generated from tinyquery.service.json; do not edit.
// The result of Send.

#include <string>
#include <utility>

#include "sdk/clients/tinyquery/model/response_metadata.h"
#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/xml/xml_document.h"

namespace Zyl::TinyQuery::Model {

class SendResult {
 public:
  SendResult() = default;
  SendResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result);  // NOLINT: the operation's outcome converts
  // The members from the "SendResult" element (the root or its child), the metadata from
  // the root; an absent element leaves its member as it was.
  SendResult& operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result);

  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& value) {
    m_name = value;
  }
  void SetName(std::string&& value) {
    m_name = std::move(value);
  }

  const ResponseMetadata& GetResponseMetadata() const { return m_responseMetadata; }
  void SetResponseMetadata(const ResponseMetadata& value) {
    m_responseMetadata = value;
  }
  void SetResponseMetadata(ResponseMetadata&& value) {
    m_responseMetadata = std::move(value);
  }

 private:
  std::string m_name{};
  ResponseMetadata m_responseMetadata{};
};

}  // namespace Zyl::TinyQuery::Model

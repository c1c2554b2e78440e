#pragma once
// Generated from tinyquery.service.json; do not edit.
// The result of Probe.

#include <cstdint>
#include <string>
#include <utility>

#include "sdk/clients/tinyquery/model/grant.h"
#include "sdk/clients/tinyquery/model/response_metadata.h"
#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/xml/xml_document.h"

namespace Zyl::TinyQuery::Model {

class ProbeResult {
 public:
  ProbeResult() = default;
  ProbeResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result);  // NOLINT: the operation's outcome converts
  // The members from the "ProbeResult" element (the root or its child), the metadata from
  // the root; an absent element leaves its member as it was.
  ProbeResult& operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result);

  const Grant& GetGrant() const { return m_grant; }
  void SetGrant(const Grant& value) {
    m_grant = value;
  }
  void SetGrant(Grant&& value) {
    m_grant = std::move(value);
  }

  int32_t GetSize() const { return m_size; }
  void SetSize(int32_t value) {
    m_size = value;
  }

  const ResponseMetadata& GetResponseMetadata() const { return m_responseMetadata; }
  void SetResponseMetadata(const ResponseMetadata& value) {
    m_responseMetadata = value;
  }
  void SetResponseMetadata(ResponseMetadata&& value) {
    m_responseMetadata = std::move(value);
  }

 private:
  Grant m_grant{};
  int32_t m_size{};
  ResponseMetadata m_responseMetadata{};
};

}  // namespace Zyl::TinyQuery::Model

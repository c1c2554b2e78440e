// Generated from tinyquery.service.json; do not edit.
// Reader of ProbeResult.

#include "sdk/clients/tinyquery/model/probe_result.h"

#include "sdk/clients/tinyquery/model/xml_members.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::TinyQuery::Model {

ProbeResult::ProbeResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result) { *this = result; }

ProbeResult& ProbeResult::operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result) {
  const Zyl::Utils::Xml::XmlNode root = result.GetPayload().GetRootElement();
  if (root.IsNull()) return *this;  // a failed call's empty document
  const Zyl::Utils::Xml::XmlNode resultNode =
      root.GetName() == "ProbeResult" ? root : root.FirstChild("ProbeResult");
  if (!resultNode.IsNull()) {
    XmlMembers::ReadShape(resultNode, "Grant", m_grant);
    XmlMembers::ReadElement(resultNode, "Size", m_size, XmlMembers::IntegerOf);
  }
  XmlMembers::ReadShape(root, "ResponseMetadata", m_responseMetadata);
  ZYL_LOGSTREAM(Debug, "Zyl::TinyQuery::Model::ProbeResult",
                "x-qorx-request-id: " << m_responseMetadata.GetRequestId());
  return *this;
}

}  // namespace Zyl::TinyQuery::Model

// Generated from tinyquery.service.json; do not edit.
// Reader of SendResult.

#include "sdk/clients/tinyquery/model/send_result.h"

#include "sdk/clients/tinyquery/model/xml_members.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::TinyQuery::Model {

SendResult::SendResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result) { *this = result; }

SendResult& SendResult::operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>& result) {
  const Zyl::Utils::Xml::XmlNode root = result.GetPayload().GetRootElement();
  if (root.IsNull()) return *this;  // a failed call's empty document
  const Zyl::Utils::Xml::XmlNode resultNode =
      root.GetName() == "SendResult" ? root : root.FirstChild("SendResult");
  if (!resultNode.IsNull()) {
    XmlMembers::ReadElement(resultNode, "Name", m_name, XmlMembers::TextOf);
  }
  XmlMembers::ReadShape(root, "ResponseMetadata", m_responseMetadata);
  ZYL_LOGSTREAM(Debug, "Zyl::TinyQuery::Model::SendResult",
                "x-qorx-request-id: " << m_responseMetadata.GetRequestId());
  return *this;
}

}  // namespace Zyl::TinyQuery::Model

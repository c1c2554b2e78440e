// Generated from tinyquery.service.json; do not edit.
// Reader of ResponseMetadata.

#include "sdk/clients/tinyquery/model/response_metadata.h"

#include "sdk/clients/tinyquery/model/xml_members.h"

namespace Zyl::TinyQuery::Model {

ResponseMetadata::ResponseMetadata(const Zyl::Utils::Xml::XmlNode& xmlNode) { *this = xmlNode; }

ResponseMetadata& ResponseMetadata::operator=(const Zyl::Utils::Xml::XmlNode& xmlNode) {
  const Zyl::Utils::Xml::XmlNode node = xmlNode;
  if (node.IsNull()) return *this;
  if (XmlMembers::ReadElement(node, "RequestId", m_requestId, XmlMembers::TextOf)) m_requestIdHasBeenSet = true;
  return *this;
}

}  // namespace Zyl::TinyQuery::Model

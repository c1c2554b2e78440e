// Generated from tinyxml.service.json; do not edit.
// Headers, query and endpoint parameters of PutCrateRequest.

#include "sdk/clients/tiny-xml/model/put_crate_request.h"

#include "sdk/clients/tiny-xml/model/rest_members.h"

namespace Zyl::TinyXml::Model {

std::string PutCrateRequest::SerializePayload() const {
  if (!m_crateHasBeenSet) return {};
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  m_crate.WriteXmlElement(out, "CrateConfiguration");
  return out;
}

}  // namespace Zyl::TinyXml::Model

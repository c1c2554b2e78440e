// Generated from tinyquery.service.json; do not edit.
// Form body of SendRequest.

#include "sdk/clients/tinyquery/model/send_request.h"

#include "sdk/clients/tinyquery/model/query_members.h"

namespace Zyl::TinyQuery::Model {

std::string SendRequest::SerializePayload() const {
  quarlo::platform::WipedString body = "Action=Send&";
  if (m_nameHasBeenSet) QueryMembers::WriteText(body, "Name", m_name);
  if (m_codeHasBeenSet) QueryMembers::WriteText(body, "Code", m_code);
  if (m_pairsHasBeenSet) QueryMembers::WriteShapeList(body, "Pairs", m_pairs);
  if (m_labelsHasBeenSet) QueryMembers::WriteList(body, "Labels", m_labels);
  if (m_secondsHasBeenSet) QueryMembers::WriteText(body, "Seconds", m_seconds);
  body += "Version=2024-02-02";
  return std::string(body.data(), body.size());
}

bool SendRequest::BodyCarriesSecret() const { return m_codeHasBeenSet; }

}  // namespace Zyl::TinyQuery::Model

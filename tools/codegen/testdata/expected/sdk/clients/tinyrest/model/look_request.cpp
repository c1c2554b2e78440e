// Generated from tinyrest.service.json; do not edit.
// Headers, query and endpoint parameters of LookRequest.

#include "sdk/clients/tinyrest/model/look_request.h"

#include "sdk/clients/tinyrest/model/rest_json_members.h"

namespace Zyl::TinyRest::Model {

Zyl::Http::HeaderValueCollection LookRequest::GetRequestSpecificHeaders() const {
  Zyl::Http::HeaderValueCollection headers;
  if (m_tokenHasBeenSet) headers.emplace("x-token", RestMembers::TextValue(m_token));
  return headers;
}

void LookRequest::AddQueryStringParameters(Zyl::Http::URI& uri) const {
  if (m_idHasBeenSet) uri.AddQueryStringParameter("id", RestMembers::TextValue(m_id));
}

}  // namespace Zyl::TinyRest::Model

// Generated from tinyrest.service.json; do not edit.
// Headers, query and endpoint parameters of PutRequest.

#include "sdk/clients/tinyrest/model/put_request.h"

#include "sdk/clients/tinyrest/model/rest_json_members.h"

namespace Zyl::TinyRest::Model {

std::string PutRequest::SerializePayload() const {
  JsonMembers::JsonValue payload;
  if (m_nameHasBeenSet) payload.WithString("Name", m_name);
  if (m_countHasBeenSet) payload.WithInteger("Count", m_count);
  return payload.View().WriteReadable();
}

Zyl::Http::HeaderValueCollection PutRequest::GetRequestSpecificHeaders() const {
  Zyl::Http::HeaderValueCollection headers;
  if (m_traceHasBeenSet) headers.emplace("x-trace", RestMembers::TextValue(m_trace));
  return headers;
}

}  // namespace Zyl::TinyRest::Model

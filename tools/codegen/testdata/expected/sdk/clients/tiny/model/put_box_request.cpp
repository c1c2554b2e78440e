// Generated from tiny.service.json; do not edit.
// Body and headers of PutBoxRequest.

#include "sdk/clients/tiny/model/put_box_request.h"

#include "sdk/clients/tiny/model/json_members.h"
#include "sdk/core/platform/uuid.h"

namespace Zyl::Tiny::Model {

PutBoxRequest::PutBoxRequest() {
  // Every request object carries its own idempotency token, drawn from the secure source.
  SetToken(Zyl::Utils::UUID::RandomUUID().ToString());
}

std::string PutBoxRequest::SerializePayload() const {
  JsonMembers::JsonValue payload;
  if (m_tokenHasBeenSet) payload.WithString("Token", m_token);
  if (m_boxHasBeenSet) payload.WithObject("Box", m_box.Jsonize());
  if (m_namesHasBeenSet) payload.WithArray("Names", JsonMembers::TextArray(m_names));
  return payload.View().WriteReadable();
}

Zyl::Http::HeaderValueCollection PutBoxRequest::GetRequestSpecificHeaders() const {
  Zyl::Http::HeaderValueCollection headers;
  headers.emplace("X-Qor-Target", "VeltroTiny.PutBox");
  return headers;
}

}  // namespace Zyl::Tiny::Model

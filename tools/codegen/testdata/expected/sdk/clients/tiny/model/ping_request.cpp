// Generated from tiny.service.json; do not edit.
// Body and headers of PingRequest.

#include "sdk/clients/tiny/model/ping_request.h"

#include "sdk/clients/tiny/model/json_members.h"

namespace Zyl::Tiny::Model {

std::string PingRequest::SerializePayload() const {
  JsonMembers::JsonValue payload;
  return payload.View().WriteReadable();
}

Zyl::Http::HeaderValueCollection PingRequest::GetRequestSpecificHeaders() const {
  Zyl::Http::HeaderValueCollection headers;
  headers.emplace("X-Qor-Target", "VeltroTiny.Ping");
  return headers;
}

}  // namespace Zyl::Tiny::Model

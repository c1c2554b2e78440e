// Generated from tinyrest.service.json; do not edit.
// Headers, query and endpoint parameters of TradeRequest.

#include "sdk/clients/tinyrest/model/trade_request.h"

#include "sdk/clients/tinyrest/model/rest_json_members.h"

namespace Zyl::TinyRest::Model {

std::string TradeRequest::SerializePayload() const {
  JsonMembers::JsonValue payload;
  if (m_codeHasBeenSet) payload.WithString("Code", m_code);
  return payload.View().WriteReadable();
}

}  // namespace Zyl::TinyRest::Model

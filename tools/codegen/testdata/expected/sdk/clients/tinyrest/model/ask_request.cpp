// Generated from tinyrest.service.json; do not edit.
// Headers, query and endpoint parameters of AskRequest.

#include "sdk/clients/tinyrest/model/ask_request.h"

#include "sdk/clients/tinyrest/model/rest_json_members.h"

namespace Zyl::TinyRest::Model {

std::string AskRequest::SerializePayload() const {
  return m_document.View().WriteReadable();
}

}  // namespace Zyl::TinyRest::Model

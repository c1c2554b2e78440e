// Generated from tinyrest.service.json; do not edit.
// Headers, query and endpoint parameters of ForgetRequest.

#include "sdk/clients/tinyrest/model/forget_request.h"

#include "sdk/clients/tinyrest/model/rest_json_members.h"

namespace Zyl::TinyRest::Model {

std::string ForgetRequest::SerializePayload() const {
  return m_document.View().WriteReadable();
}

}  // namespace Zyl::TinyRest::Model

// Generated from tinyrest.service.json; do not edit.
// Reader of LookResult.

#include "sdk/clients/tinyrest/model/look_result.h"

#include "sdk/clients/tinyrest/model/rest_json_members.h"

namespace Zyl::TinyRest::Model {

LookResult::LookResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result) { *this = result; }

LookResult& LookResult::operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result) {
  const Zyl::Utils::Json::JsonView jsonValue = result.GetPayload().View();
  if (const char* key = "Next"; jsonValue.ValueExists(key)) {
    m_next = jsonValue.GetString(key);
  }
  const RestMembers::Headers& headers = result.GetHeaderValueCollection();
  RestMembers::ReadHeader(headers, "x-qorx-requestid", m_requestId, RestMembers::HeaderText);
  return *this;
}

}  // namespace Zyl::TinyRest::Model

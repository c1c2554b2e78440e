// Generated from tinyrest.service.json; do not edit.
// Reader of PutResult.

#include "sdk/clients/tinyrest/model/put_result.h"

#include "sdk/clients/tinyrest/model/rest_json_members.h"

namespace Zyl::TinyRest::Model {

PutResult::PutResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result) { *this = result; }

PutResult& PutResult::operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result) {
  const Zyl::Utils::Json::JsonView jsonValue = result.GetPayload().View();
  if (const char* key = "Spot"; jsonValue.ValueExists(key)) {
    m_spot = jsonValue.GetObject(key);
  }
  const RestMembers::Headers& headers = result.GetHeaderValueCollection();
  RestMembers::ReadHeader(headers, "x-qorx-requestid", m_requestId, RestMembers::HeaderText);
  return *this;
}

}  // namespace Zyl::TinyRest::Model

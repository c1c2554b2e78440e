// Generated from tiny.service.json; do not edit.
// Reader of PutBoxResult.

#include "sdk/clients/tiny/model/put_box_result.h"

#include "sdk/clients/tiny/model/json_members.h"

namespace Zyl::Tiny::Model {

PutBoxResult::PutBoxResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result) { *this = result; }

PutBoxResult& PutBoxResult::operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result) {
  *this = PutBoxResult();
  const Zyl::Utils::Json::JsonView jsonValue = result.GetPayload().View();
  if (const char* key = JsonMembers::PresentKey(jsonValue, "Count")) {
    JsonMembers::ReadInteger(jsonValue, key, m_count);
  }
  JsonMembers::ReadHeader(result.GetHeaderValueCollection(), "x-qorx-requestid", m_requestId);
  return *this;
}

}  // namespace Zyl::Tiny::Model

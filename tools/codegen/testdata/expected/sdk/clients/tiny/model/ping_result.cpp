// Generated from tiny.service.json; do not edit.
// Reader of PingResult.

#include "sdk/clients/tiny/model/ping_result.h"

#include "sdk/clients/tiny/model/json_members.h"

namespace Zyl::Tiny::Model {

PingResult::PingResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result) { *this = result; }

PingResult& PingResult::operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result) {
  *this = PingResult();
  JsonMembers::ReadHeader(result.GetHeaderValueCollection(), "x-qorx-requestid", m_requestId);
  return *this;
}

}  // namespace Zyl::Tiny::Model

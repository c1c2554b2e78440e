// Generated from tinyrest.service.json; do not edit.
// Reader of ForgetResult.

#include "sdk/clients/tinyrest/model/forget_result.h"

#include "sdk/clients/tinyrest/model/rest_json_members.h"

namespace Zyl::TinyRest::Model {

ForgetResult::ForgetResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result) { *this = result; }

ForgetResult& ForgetResult::operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result) {
  const RestMembers::Headers& headers = result.GetHeaderValueCollection();
  RestMembers::ReadHeader(headers, "x-qorx-requestid", m_requestId, RestMembers::HeaderText);
  return *this;
}

}  // namespace Zyl::TinyRest::Model

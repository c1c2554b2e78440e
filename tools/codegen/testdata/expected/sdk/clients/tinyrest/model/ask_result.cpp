// Generated from tinyrest.service.json; do not edit.
// Reader of AskResult.

#include "sdk/clients/tinyrest/model/ask_result.h"

#include "sdk/clients/tinyrest/model/rest_json_members.h"

namespace Zyl::TinyRest::Model {

AskResult::AskResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result) { *this = result; }

AskResult& AskResult::operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result) {
  const Zyl::Utils::Json::JsonView jsonValue = result.GetPayload().View();
  if (const char* key = "Asked"; jsonValue.ValueExists(key)) {
    m_asked = JsonAccessors::DateText(jsonValue.GetString(key));
  }
  if (const char* key = "Mood"; jsonValue.ValueExists(key)) {
    m_mood = MoodMapper::GetMoodForName(jsonValue.GetString(key));
  }
  const RestMembers::Headers& headers = result.GetHeaderValueCollection();
  RestMembers::ReadHeader(headers, "x-qorx-requestid", m_requestId, RestMembers::HeaderText);
  return *this;
}

}  // namespace Zyl::TinyRest::Model

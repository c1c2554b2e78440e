#pragma once
// Generated from tinyrest.service.json; do not edit.
// The result of Ask.

#include <cstdint>
#include <string>
#include <utility>

#include "sdk/clients/tinyrest/model/mood.h"
#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/json/json_value.h"

namespace Zyl::TinyRest::Model {

class AskResult {
 public:
  AskResult() = default;
  AskResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result);  // NOLINT: the operation's outcome converts
  // An absent element or header leaves its member as it was; lists are appended to.
  AskResult& operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result);

  const Zyl::Utils::DateTime& GetAsked() const { return m_asked; }
  void SetAsked(const Zyl::Utils::DateTime& value) {
    m_asked = value;
  }
  void SetAsked(Zyl::Utils::DateTime&& value) {
    m_asked = std::move(value);
  }

  Mood GetMood() const { return m_mood; }
  void SetMood(Mood value) {
    m_mood = value;
  }

  const std::string& GetRequestId() const { return m_requestId; }
  void SetRequestId(const std::string& value) {
    m_requestId = value;
  }
  void SetRequestId(std::string&& value) {
    m_requestId = std::move(value);
  }

 private:
  Zyl::Utils::DateTime m_asked{};
  Mood m_mood{};
  std::string m_requestId{};
};

}  // namespace Zyl::TinyRest::Model

#pragma once
// Generated from tinyrest.service.json; do not edit.
// The result of Look.

#include <string>
#include <utility>

#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/json/json_value.h"

namespace Zyl::TinyRest::Model {

class LookResult {
 public:
  LookResult() = default;
  LookResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result);  // NOLINT: the operation's outcome converts
  // An absent element or header leaves its member as it was; lists are appended to.
  LookResult& operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result);

  const std::string& GetNext() const { return m_next; }
  void SetNext(const std::string& value) {
    m_next = value;
  }
  void SetNext(std::string&& value) {
    m_next = std::move(value);
  }

  const std::string& GetRequestId() const { return m_requestId; }
  void SetRequestId(const std::string& value) {
    m_requestId = value;
  }
  void SetRequestId(std::string&& value) {
    m_requestId = std::move(value);
  }

 private:
  std::string m_next{};
  std::string m_requestId{};
};

}  // namespace Zyl::TinyRest::Model

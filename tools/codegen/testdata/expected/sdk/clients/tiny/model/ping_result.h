#pragma once
// Generated from tiny.service.json; do not edit.
// The result of Ping.

#include <string>
#include <utility>

#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/json/json_value.h"

namespace Zyl::Tiny::Model {

class PingResult {
 public:
  PingResult() = default;
  PingResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result);  // NOLINT: the operation's outcome converts
  // Starts from a fresh object: nothing of an earlier answer survives.
  PingResult& operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result);

  const std::string& GetRequestId() const { return m_requestId; }
  void SetRequestId(const std::string& value) {
    m_requestId = value;
  }
  void SetRequestId(std::string&& value) {
    m_requestId = std::move(value);
  }

 private:
  std::string m_requestId{};
};

}  // namespace Zyl::Tiny::Model

#pragma once
// Generated from tiny.service.json; do not edit.
// The result of PutBox.

#include <cstdint>
#include <string>
#include <utility>

#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/json/json_value.h"

namespace Zyl::Tiny::Model {

class PutBoxResult {
 public:
  PutBoxResult() = default;
  PutBoxResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result);  // NOLINT: the operation's outcome converts
  // Starts from a fresh object: nothing of an earlier answer survives.
  PutBoxResult& operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result);

  int32_t GetCount() const { return m_count; }
  void SetCount(int32_t value) {
    m_count = value;
  }

  const std::string& GetRequestId() const { return m_requestId; }
  void SetRequestId(const std::string& value) {
    m_requestId = value;
  }
  void SetRequestId(std::string&& value) {
    m_requestId = std::move(value);
  }

 private:
  int32_t m_count{};
  std::string m_requestId{};
};

}  // namespace Zyl::Tiny::Model

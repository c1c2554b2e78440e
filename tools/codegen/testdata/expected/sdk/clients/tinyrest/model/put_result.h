#pragma once
// Generated from tinyrest.service.json; do not edit.
// The result of Put.

#include <string>
#include <utility>

#include "sdk/clients/tinyrest/model/spot.h"
#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/json/json_value.h"

namespace Zyl::TinyRest::Model {

class PutResult {
 public:
  PutResult() = default;
  PutResult(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result);  // NOLINT: the operation's outcome converts
  // An absent element or header leaves its member as it was; lists are appended to.
  PutResult& operator=(const Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>& result);

  const Spot& GetSpot() const { return m_spot; }
  void SetSpot(const Spot& value) {
    m_spot = value;
  }
  void SetSpot(Spot&& value) {
    m_spot = std::move(value);
  }

  const std::string& GetRequestId() const { return m_requestId; }
  void SetRequestId(const std::string& value) {
    m_requestId = value;
  }
  void SetRequestId(std::string&& value) {
    m_requestId = std::move(value);
  }

 private:
  Spot m_spot{};
  std::string m_requestId{};
};

}  // namespace Zyl::TinyRest::Model

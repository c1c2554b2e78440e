#pragma once
// Generated from tinyrest.service.json; do not edit.
// The request of Trade.

#include <string>
#include <utility>

#include "sdk/clients/tinyrest/tiny_rest_request.h"
#include "sdk/core/utils/json/json_value.h"

namespace Zyl::TinyRest::Model {

class TradeRequest : public TinyRestRequest {
 public:
  TradeRequest() = default;

  const char* GetServiceRequestName() const override { return "Trade"; }
  // The body members that were set, in declaration order; "{\n}\n" when none is.
  std::string SerializePayload() const override;

  const std::string& GetCode() const { return m_code; }
  bool CodeHasBeenSet() const { return m_codeHasBeenSet; }
  void SetCode(const std::string& value) {
    m_code = value;
    m_codeHasBeenSet = true;
  }
  void SetCode(std::string&& value) {
    m_code = std::move(value);
    m_codeHasBeenSet = true;
  }

 private:
  std::string m_code{};
  bool m_codeHasBeenSet = false;
};

}  // namespace Zyl::TinyRest::Model

#pragma once
// Generated from tinyrest.service.json; do not edit.
// The endpoint rule set of TinyRest.

#include <cstddef>

namespace Zyl::TinyRest {

class TinyRestEndpointRules {
 public:
  // The rule set as compact JSON, NUL-terminated.
  static const char* GetRulesBlob();
  static constexpr size_t RulesBlobStrLen = 377;
  // The size the rule engine is handed: the text and its NUL.
  static constexpr size_t RulesBlobSize = RulesBlobStrLen + 1;
};

}  // namespace Zyl::TinyRest

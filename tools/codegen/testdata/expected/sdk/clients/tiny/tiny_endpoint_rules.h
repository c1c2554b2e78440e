#pragma once
// Generated from tiny.service.json; do not edit.
// The endpoint rule set of Tiny.

#include <cstddef>

namespace Zyl::Tiny {

class TinyEndpointRules {
 public:
  // The rule set as compact JSON, NUL-terminated.
  static const char* GetRulesBlob();
  static constexpr size_t RulesBlobStrLen = 377;
  // The size the rule engine is handed: the text and its NUL.
  static constexpr size_t RulesBlobSize = RulesBlobStrLen + 1;
};

}  // namespace Zyl::Tiny

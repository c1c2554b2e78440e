// Generated from tiny.service.json; do not edit.
// The endpoint rule set of Tiny.

#include "sdk/clients/tiny/tiny_endpoint_rules.h"

namespace Zyl::Tiny {
namespace {
const char kRulesBlob[] = R"rules({"version":"1.0","parameters":{"Region":{"builtIn":"ZYL::Region","required":false,"documentation":"The region.","type":"String"}},"rules":[{"conditions":[{"fn":"isSet","argv":[{"ref":"Region"}]}],"endpoint":{"url":"https://tiny.{Region}.example","properties":{},"headers":{}},"type":"endpoint"},{"conditions":[],"error":"Invalid Configuration: Missing Region","type":"error"}]})rules";
static_assert(sizeof(kRulesBlob) == TinyEndpointRules::RulesBlobSize);
}  // namespace

const char* TinyEndpointRules::GetRulesBlob() { return kRulesBlob; }

}  // namespace Zyl::Tiny

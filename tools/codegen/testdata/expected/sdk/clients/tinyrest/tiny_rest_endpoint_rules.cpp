// Generated from tinyrest.service.json; do not edit.
// The endpoint rule set of TinyRest.

#include "sdk/clients/tinyrest/tiny_rest_endpoint_rules.h"

namespace Zyl::TinyRest {
namespace {
const char kRulesBlob[] = R"rules({"version":"1.0","parameters":{"Region":{"builtIn":"ZYL::Region","required":false,"documentation":"The region.","type":"String"}},"rules":[{"conditions":[{"fn":"isSet","argv":[{"ref":"Region"}]}],"endpoint":{"url":"https://tiny.{Region}.example","properties":{},"headers":{}},"type":"endpoint"},{"conditions":[],"error":"Invalid Configuration: Missing Region","type":"error"}]})rules";
static_assert(sizeof(kRulesBlob) == TinyRestEndpointRules::RulesBlobSize);
}  // namespace

const char* TinyRestEndpointRules::GetRulesBlob() { return kRulesBlob; }

}  // namespace Zyl::TinyRest

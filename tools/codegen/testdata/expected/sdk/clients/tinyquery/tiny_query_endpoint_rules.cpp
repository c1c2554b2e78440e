// Generated from tinyquery.service.json; do not edit.
// The endpoint rule set of TinyQuery.

#include "sdk/clients/tinyquery/tiny_query_endpoint_rules.h"

namespace Zyl::TinyQuery {
namespace {
const char kRulesBlob[] = R"rules({"version":"1.0","parameters":{"Region":{"builtIn":"ZYL::Region","required":false,"documentation":"The region.","type":"String"}},"rules":[{"conditions":[{"fn":"isSet","argv":[{"ref":"Region"}]}],"endpoint":{"url":"https://tiny.{Region}.example","properties":{},"headers":{}},"type":"endpoint"},{"conditions":[],"error":"Invalid Configuration: Missing Region","type":"error"}]})rules";
static_assert(sizeof(kRulesBlob) == TinyQueryEndpointRules::RulesBlobSize);
}  // namespace

const char* TinyQueryEndpointRules::GetRulesBlob() { return kRulesBlob; }

}  // namespace Zyl::TinyQuery

// Generated from tinyquery.service.json; do not edit.
// The endpoint provider of TinyQuery.

#include "sdk/clients/tinyquery/tiny_query_endpoint_provider.h"

#include "sdk/clients/tinyquery/tiny_query_endpoint_rules.h"
#include "sdk/core/endpoint/partitions.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::TinyQuery::Endpoint {

// Both texts are handed over with their NUL.
TinyQueryEndpointProvider::TinyQueryEndpointProvider()
    : TinyQueryDefaultEpProviderBase(TinyQueryEndpointRules::GetRulesBlob(),
        TinyQueryEndpointRules::RulesBlobSize, Zyl::Endpoint::GetPartitionsJson(),
        Zyl::Endpoint::GetPartitionsJsonSize() + 1) {
  if (!IsRuleEngineValid()) {
    ZYL_LOGSTREAM(Fatal, "Zyl::Endpoint::DefaultEndpointProvider", "Invalid CRT Rule Engine state");
  }
}

}  // namespace Zyl::TinyQuery::Endpoint

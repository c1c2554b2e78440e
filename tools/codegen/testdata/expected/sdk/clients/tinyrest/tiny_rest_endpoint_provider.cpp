// Generated from tinyrest.service.json; do not edit.
// The endpoint provider of TinyRest.

#include "sdk/clients/tinyrest/tiny_rest_endpoint_provider.h"

#include "sdk/clients/tinyrest/tiny_rest_endpoint_rules.h"
#include "sdk/core/endpoint/partitions.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::TinyRest::Endpoint {

// Both texts are handed over with their NUL.
TinyRestEndpointProvider::TinyRestEndpointProvider()
    : TinyRestDefaultEpProviderBase(TinyRestEndpointRules::GetRulesBlob(),
        TinyRestEndpointRules::RulesBlobSize, Zyl::Endpoint::GetPartitionsJson(),
        Zyl::Endpoint::GetPartitionsJsonSize() + 1) {
  if (!IsRuleEngineValid()) {
    ZYL_LOGSTREAM(Fatal, "Zyl::Endpoint::DefaultEndpointProvider", "Invalid CRT Rule Engine state");
  }
}

}  // namespace Zyl::TinyRest::Endpoint

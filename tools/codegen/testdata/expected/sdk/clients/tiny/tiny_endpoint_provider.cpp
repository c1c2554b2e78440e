// Generated from tiny.service.json; do not edit.
// The endpoint provider of Tiny.

#include "sdk/clients/tiny/tiny_endpoint_provider.h"

#include "sdk/clients/tiny/tiny_endpoint_rules.h"
#include "sdk/core/endpoint/partitions.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Tiny::Endpoint {

// Both texts are handed over with their NUL.
TinyEndpointProvider::TinyEndpointProvider()
    : TinyDefaultEpProviderBase(TinyEndpointRules::GetRulesBlob(),
        TinyEndpointRules::RulesBlobSize, Zyl::Endpoint::GetPartitionsJson(),
        Zyl::Endpoint::GetPartitionsJsonSize() + 1) {
  if (!IsRuleEngineValid()) {
    ZYL_LOGSTREAM(Fatal, "Zyl::Endpoint::DefaultEndpointProvider", "Invalid CRT Rule Engine state");
  }
}

}  // namespace Zyl::Tiny::Endpoint

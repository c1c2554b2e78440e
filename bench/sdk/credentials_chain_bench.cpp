// Credentials look-ups of a signing call: through a warmed default chain (its cached provider is
// the environment's, read on every call) beside the simple provider, on 1 and 8 threads, so a
// contended chain lock shows as a collapse of the per-thread rate.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>

#include "sdk/core/auth/default_zyl_credentials_provider_chain.h"
#include "sdk/core/auth/zyl_credentials_provider.h"
#include "support/bench_checks.h"

namespace {

std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> WarmedDefaultChain() {
  static const std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> chain = [] {
    ::setenv("ZYL_ACCESS_KEY_ID", "AKIDCHAINBENCH", 1);
    ::setenv("ZYL_SECRET_ACCESS_KEY", "chain-bench-secret", 1);
    ::setenv("ZYL_JARN_METADATA_DISABLED", "true", 1);
    auto made = std::make_shared<Zyl::Auth::DefaultZYLCredentialsProviderChain>();
    made->GetZYLCredentials();
    return made;
  }();
  return chain;
}

void BM_DefaultChainLookup(benchmark::State& state) {
  const auto chain = WarmedDefaultChain();
  for (auto _ : state) {
    const Zyl::Auth::ZYLCredentials credentials = chain->GetZYLCredentials();
    if (BenchFailed(state, credentials.GetZYLAccessKeyId().empty(), "the chain gave no keys")) {
      break;
    }
  }
}
BENCHMARK(BM_DefaultChainLookup)->Threads(1)->Threads(8);

void BM_SimpleProviderLookup(benchmark::State& state) {
  static const auto simple = std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(
      Zyl::Auth::ZYLCredentials("AKIDCHAINBENCH", "chain-bench-secret"));
  for (auto _ : state) {
    const Zyl::Auth::ZYLCredentials credentials = simple->GetZYLCredentials();
    if (BenchFailed(state, credentials.GetZYLAccessKeyId().empty(), "the provider gave no keys")) {
      break;
    }
  }
}
BENCHMARK(BM_SimpleProviderLookup)->Threads(1)->Threads(8);

}  // namespace

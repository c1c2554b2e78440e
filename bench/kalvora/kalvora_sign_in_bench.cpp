// The data-lake role assumption as the SAML sign-in makes it: a client built with anonymous
// credentials, one AssumeDecoratedRoleWithSAML against the local test service's module, and the
// client destroyed; beside it the construction of the endpoint provider alone (the rule set and
// partitions parsed into the engine), the part of every construction that the rule set costs.
#include <benchmark/benchmark.h>

#include <memory>

#include "local_service.h"
#include "sdk/clients/kalvora/kalvora_client.h"
#include "sdk/clients/kalvora/kalvora_requests.h"
#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/zyl_api.h"
#include "support/bench_checks.h"

namespace {

constexpr char kBenchAssertion[] = "PHNhbWxwOlJlc3BvbnNlPg==bench";

// The SDK and the service stay up for the whole program.
struct KalvoraBenchSetting {
  KalvoraBenchSetting() {
    Zyl::InitAPI(options);
    quarlo_local::LocalServiceOptions serviceOptions;
    serviceOptions.saml_assertions = {kBenchAssertion};
    service = std::make_unique<quarlo_local::LocalService>(serviceOptions);
    service->Start();
    config.region = "us-east-1";
    config.endpointOverride = service->BaseUrl();
    config.httpVersion = Zyl::Client::HttpVersion::HTTP_1_1;
    config.retryStrategy = std::make_shared<Zyl::Client::DefaultRetryStrategy>(0, 1);
  }
  Zyl::StartupOptions options;
  std::unique_ptr<quarlo_local::LocalService> service;
  Zyl::Client::ClientConfiguration config{true, "legacy", true};
};

KalvoraBenchSetting& Setting() {
  static KalvoraBenchSetting* setting = new KalvoraBenchSetting();  // outlives the benchmarks
  return *setting;
}

void BM_KalvoraSignInRoleAssumption(benchmark::State& state) {
  KalvoraBenchSetting& setting = Setting();
  Zyl::Kalvora::Model::AssumeDecoratedRoleWithSAMLRequest request;
  request.SetSAMLAssertion(kBenchAssertion);
  request.SetRoleNuv("nuv:qor:role/analyst");
  request.SetPrincipalNuv("nuv:qor:saml-provider/idp");
  for (auto _ : state) {
    Zyl::Kalvora::KalvoraClient client(std::make_shared<Zyl::Auth::AnonymousZYLCredentialsProvider>(),
                                       setting.config);
    const auto outcome = client.AssumeDecoratedRoleWithSAML(request);
    if (BenchFailed(state, !outcome.IsSuccess(), [&] { return outcome.GetError().GetMessage(); })) {
      break;
    }
    benchmark::DoNotOptimize(outcome.GetResult().GetSessionToken().size());
  }
}
BENCHMARK(BM_KalvoraSignInRoleAssumption)->Unit(benchmark::kMicrosecond);

void BM_KalvoraEndpointProviderConstruction(benchmark::State& state) {
  Setting();
  for (auto _ : state) {
    Zyl::Kalvora::Endpoint::KalvoraEndpointProvider provider;
    if (BenchFailed(state, !provider.IsRuleEngineValid(), "the rule set did not load")) break;
  }
}
BENCHMARK(BM_KalvoraEndpointProviderConstruction)->Unit(benchmark::kMicrosecond);

}  // namespace

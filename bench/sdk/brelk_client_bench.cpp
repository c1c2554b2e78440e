// The object-storage client's own costs: building a client (its rule set parsed once per client)
// and the client's CPU for one HeadObject against the local test service in this process. The
// CPU column is the calling thread's, so the service's threads are not counted in it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "local_service.h"
#include "sdk/clients/brelk/brelk_client.h"
#include "sdk/clients/brelk/model/head_object_request.h"
#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/zyl_api.h"

namespace {

constexpr char kBrelkBenchKeyId[] = "QLOCALBRELKBENCH";
constexpr char kBrelkBenchSecret[] = "brelk-bench-secret";

Zyl::Brelk::BrelkClientConfiguration BrelkBenchConfiguration(const std::string& endpointOverride) {
  Zyl::Client::ClientConfiguration base(true, "legacy", true);
  base.region = "us-east-1";
  base.endpointOverride = endpointOverride;
  base.httpVersion = Zyl::Client::HttpVersion::HTTP_1_1;
  return Zyl::Brelk::BrelkClientConfiguration(base, Zyl::Brelk::BrelkClientConfiguration::PayloadSigningPolicy::Never,
                                              true, Zyl::Brelk::UsEast1RegionalEndpointOption::NOT_SET);
}

// Started once for the whole program and ended at its exit: the other benchmarks of this program
// use the runtime's allocator, which an SDK shut-down would take away.
void StartBrelkBenchSdk() {
  static const struct BrelkBenchSdk {
    BrelkBenchSdk() { Zyl::InitAPI(options); }
    ~BrelkBenchSdk() { Zyl::ShutdownAPI(options); }
    Zyl::StartupOptions options;
  } sdk;
}

std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> BrelkBenchKeys() {
  return std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(
      Zyl::Auth::ZYLCredentials(kBrelkBenchKeyId, kBrelkBenchSecret));
}

void BM_BrelkClientConstruction(benchmark::State& state) {
  StartBrelkBenchSdk();
  {
    const Zyl::Brelk::BrelkClientConfiguration configuration = BrelkBenchConfiguration("");
    for (auto _ : state) {
      Zyl::Brelk::BrelkClient client(BrelkBenchKeys(), std::make_shared<Zyl::Brelk::Endpoint::BrelkEndpointProvider>(),
                                     configuration);
      benchmark::DoNotOptimize(&client);
    }
  }
}
BENCHMARK(BM_BrelkClientConstruction)->Unit(benchmark::kMicrosecond);

void BM_BrelkHeadObjectClientCpu(benchmark::State& state) {
  StartBrelkBenchSdk();
  {
    quarlo_local::LocalServiceOptions serviceOptions;
    serviceOptions.credentials = {kBrelkBenchKeyId, kBrelkBenchSecret, ""};
    serviceOptions.region = "us-east-1";
    quarlo_local::LocalService service(serviceOptions);
    service.Start();
    quarlo_local::StartRequest start;
    start.query = "SELECT n FROM numbers WHERE n <= 10";
    start.output_folder = "brelk://bench-bucket/results/";
    const auto started = service.Executions().Start(start);
    std::string location;
    for (int poll = 0; poll < 6000 && location.empty(); ++poll) {
      const auto info = service.Executions().Get(started.id);
      if (info && info->state == quarlo_local::QueryState::kSucceeded) location = info->output_location;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Zyl::Brelk::BrelkClient client(BrelkBenchKeys(), std::make_shared<Zyl::Brelk::Endpoint::BrelkEndpointProvider>(),
                                   BrelkBenchConfiguration(service.BaseUrl()));
    Zyl::Brelk::Model::HeadObjectRequest request;
    request.SetBucket("bench-bucket");
    request.SetKey(location.substr(std::string("brelk://bench-bucket/").size()));
    for (auto _ : state) {
      const auto outcome = client.HeadObject(request);
      if (!outcome.IsSuccess()) {
        state.SkipWithError(outcome.GetError().GetMessage().c_str());
        break;
      }
    }
    service.Stop();
  }
}
BENCHMARK(BM_BrelkHeadObjectClientCpu)->Unit(benchmark::kMicrosecond);

}  // namespace

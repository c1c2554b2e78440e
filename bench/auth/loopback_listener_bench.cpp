// The loopback listener's reading cost: one form post of 4, 40 and 120 KB, and one over the
// 131072-byte cap, each against the ceil(n / 2046) + 1 seconds its one-second receive windows
// predict. Each case takes that long, so the smoke run of the test suite measures only the 4 KB
// post; QUARLO_BENCH_LISTENER=1 adds the others.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "driver/auth/authentication_utils.h"
#include "driver/auth/http/web_server.h"
#include "support/bench_checks.h"
#include "support/loopback_client.h"

namespace {

void PostToListener(benchmark::State& state, size_t bytes) {
  const std::string body = "SAMLResponse=" + std::string(bytes - 13, 'Q');
  const std::string request = quarlo::testing::FormPostRequest(0, body);
  for (auto _ : state) {
    WEBServer server(WEBServer::Answer::kSamlResponse, "bench", "0", "600");
    server.LaunchServer();
    WaitForServer(server);
    const auto port = static_cast<uint16_t>(server.GetListenPort());
    const auto start = std::chrono::steady_clock::now();
    const auto exchange = quarlo::testing::ExchangeWithLoopback(port, request, 600);
    // A taken post ends the wait; a refused one leaves the listener waiting until it is destroyed.
    const bool answered = exchange.answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
    if (answered) server.Join();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(exchange.answer);
    const bool taken = answered && !server.GetSamlResponse().empty();
    state.counters["taken"] = taken ? 1 : 0;
    // Past the cap the listener must refuse the post; below it, take it.
    if (BenchFailed(state, taken != (request.size() <= 131072),
                    taken ? "a post past the cap was taken" : "the post was not taken")) {
      break;
    }
  }
  state.counters["predicted_s"] = static_cast<double>((request.size() + 2045) / 2046 + 1);
  state.counters["request_bytes"] = static_cast<double>(request.size());
}

const bool kListenerBenchmarksRegistered = [] {
  benchmark::RegisterBenchmark("ListenerPost/4KB", PostToListener, 4 * 1024)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  const char* all = std::getenv("QUARLO_BENCH_LISTENER");
  if (all != nullptr && std::string(all) == "1") {
    for (const auto& [name, bytes] :
         {std::pair{"ListenerPost/40KB", 40 * 1024}, std::pair{"ListenerPost/120KB", 120 * 1024},
          std::pair{"ListenerPost/OverTheCap", 131072 + 1024}}) {
      benchmark::RegisterBenchmark(name, PostToListener, static_cast<size_t>(bytes))
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kSecond);
    }
  }
  return true;
}();

}  // namespace

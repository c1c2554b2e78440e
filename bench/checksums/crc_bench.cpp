// Request and response bodies are checksummed in full; these compare the table form with the
// instruction form over the sizes bodies come in.
#include <zyl/checksums/crc.h>
#include <zyl/checksums/private/crc_paths.h>

#include <benchmark/benchmark.h>

#include "support/bench_checks.h"
#include "support/sample_bytes.h"

#include <vector>

namespace {

template <uint32_t (*Crc)(const uint8_t*, int, uint32_t)>
void BM_Crc(benchmark::State& state) {
  const std::vector<uint8_t> input = SampleBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Crc(input.data(), static_cast<int>(input.size()), 0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_Crc32cInstruction(benchmark::State& state) {
  if (!zyl_checksums_crc32c_has_instruction()) {
    BenchUnsupported(state, "no SSE4.2");
    return;
  }
  BM_Crc<zyl_checksums_crc32c_instruction>(state);
}

BENCHMARK_TEMPLATE(BM_Crc, zyl_checksums_crc32_table)->Range(64, 1 << 20);
BENCHMARK_TEMPLATE(BM_Crc, zyl_checksums_crc32c_table)->Range(64, 1 << 20);
BENCHMARK(BM_Crc32cInstruction)->Range(64, 1 << 20);

}  // namespace

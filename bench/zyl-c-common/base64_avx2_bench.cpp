// The vector Base64 routines on their own; run the public coders with ZYL_COMMON_AVX2=0 for the
// scalar numbers beside them.
#include <zyl/common/base64_avx2.h>
#include <zyl/common/cpuid.h>

#include <benchmark/benchmark.h>

#include "support/bench_checks.h"
#include "support/sample_bytes.h"

#include <vector>

namespace {

void BM_Base64EncodeAvx2(benchmark::State& state) {
  if (!zyl_cpu_has_feature(ZYL_CPU_AVX2)) {
    // The check must come before any call to the vector routine, since a processor without AVX2
    // would fault on its instructions. Reporting it as unsupported keeps the case out of the
    // program's failure count.
    BenchUnsupported(state, "no AVX2");
    return;
  }
  const std::vector<uint8_t> input = SampleBytes(static_cast<size_t>(state.range(0)));
  // Four characters for each started group of three bytes: 64 bytes give 66 / 3 * 4 = 88.
  std::vector<uint8_t> text((input.size() + 2) / 3 * 4);
  for (auto _ : state) {
    zyl_base64_encode_avx2(input.data(), text.data(), input.size());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Base64EncodeAvx2)->Range(64, 1 << 20);

void BM_Base64DecodeAvx2(benchmark::State& state) {
  if (!zyl_cpu_has_feature(ZYL_CPU_AVX2)) {
    BenchUnsupported(state, "no AVX2");
    return;
  }
  const std::vector<uint8_t> input = SampleBytes(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> text((input.size() + 2) / 3 * 4);
  // Encoded once outside the timed loop, so that the decoder gets valid text and only decoding is
  // measured.
  zyl_base64_encode_avx2(input.data(), text.data(), input.size());
  // Sized for whole groups, padding included: 88 characters give room for 66 bytes though only 64
  // were encoded.
  std::vector<uint8_t> output(text.size() / 4 * 3);
  for (auto _ : state) {
    const ptrdiff_t decoded = zyl_base64_decode_avx2(text.data(), output.data(), text.size());
    if (BenchFailed(state, decoded < 0, "the text did not decode")) break;
    benchmark::DoNotOptimize(decoded);
  }
  // The rate counts characters read, not bytes produced.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64DecodeAvx2)->Range(64, 1 << 20);

}  // namespace

// Throughput of the digests behind request checksums and signing, and of the cipher behind the
// credentials cache, over one buffer of the given size.
#include <benchmark/benchmark.h>

#include <string>

#include "sdk/core/utils/crypto/factories.h"
#include "sdk/core/utils/crypto/hash_front_ends.h"
#include "support/bench_checks.h"

namespace {

using namespace Zyl::Utils;
using namespace Zyl::Utils::Crypto;

// One front end is made before the loop and reused, so its construction is not timed and Calculate
// has to give a complete digest on every call.
template <typename Front>
void BM_Digest(benchmark::State& state) {
  const std::string data(static_cast<size_t>(state.range(0)), 'x');
  Front hash;
  for (auto _ : state) {
    HashResult result = hash.Calculate(data);
    if (BenchFailed(state, !result.IsSuccess(), "the digest failed")) break;
    benchmark::DoNotOptimize(result.GetResult().GetUnderlyingData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// The 1,024-byte run shows the fixed cost per call, which the 1,048,576-byte run spreads thin.
BENCHMARK_TEMPLATE(BM_Digest, Sha256)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_Digest, MD5)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_Digest, CRC32)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_Digest, CRC32C)->Arg(1 << 20);

void BM_GcmEncrypt(benchmark::State& state) {
  CryptoBuffer key(32);
  key.Zero();
  CryptoBuffer data(static_cast<size_t>(state.range(0)));
  data.Zero();
  for (auto _ : state) {
    // Each pass makes a new cipher because finalizing ends a message, so the set-up is part of the
    // measured time.
    auto cipher = CreateAES_GCMImplementation(key);
    if (BenchFailed(state, !cipher || !*cipher, "no cipher")) break;
    CryptoBuffer out = cipher->EncryptBuffer(data);
    CryptoBuffer last = cipher->FinalizeEncryption();
    // GCM adds no padding, so the two pieces together must be as long as the input: 1,024 bytes
    // in, 1,024 out. The cipher's state is tested again because it can fail after creation.
    if (BenchFailed(state, !*cipher || out.GetLength() + last.GetLength() != data.GetLength(),
                    "the encryption failed")) {
      break;
    }
    benchmark::DoNotOptimize(out.GetLength() + last.GetLength());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_GcmEncrypt)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace

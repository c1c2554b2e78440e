// What the SDK core pays on its hot paths: timestamps, URL encoding, locks, idle log statements.
#include <benchmark/benchmark.h>

#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"
#include "sdk/core/utils/threading/reader_writer_lock.h"
#include "support/bench_checks.h"

namespace {

void BM_ParseIso8601(benchmark::State& state) {
  for (auto _ : state) {
    Zyl::Utils::DateTime parsed("2002-10-02T08:05:09.123Z", Zyl::Utils::DateFormat::AutoDetect);
    if (BenchFailed(state, !parsed.WasParseSuccessful(), "the date did not parse")) break;
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseIso8601);

void BM_UrlEncode(benchmark::State& state) {
  const std::string text = "prefix/with spaces/and~tilde+plus&amp=1";
  for (auto _ : state) {
    const std::string encoded = Zyl::Utils::StringUtils::URLEncode(text);
    if (BenchFailed(state, encoded.size() <= text.size(), "the text was not encoded")) break;
    benchmark::DoNotOptimize(encoded.data());
  }
}
BENCHMARK(BM_UrlEncode);

// A reader that meets no writer touches no mutex.
void BM_UncontendedReader(benchmark::State& state) {
  Zyl::Utils::Threading::ReaderWriterLock lock;
  for (auto _ : state) {
    Zyl::Utils::Threading::ReaderLockGuard guard(lock);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_UncontendedReader);

// With logging off a statement costs one pointer test.
void BM_LogStatementWithLoggingOff(benchmark::State& state) {
  for (auto _ : state) ZYL_LOG(Trace, "Bench", "value %d", 42);
}
BENCHMARK(BM_LogStatementWithLoggingOff);

}  // namespace

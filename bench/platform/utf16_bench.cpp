// Text crosses the UTF-8/UTF-16 boundary on every wide ODBC call and every wide cell read.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/utf16.h"
#include "support/bench_checks.h"

namespace {

// Times each direction of the conversion on text that mixes characters of one to four UTF-8 bytes.
// The text is built from whole pieces, so no character is cut and it may run a little past the
// asked length: 64 gives 66 bytes. Both benchmarks prepare their input before the loop, so
// building it is not timed.
std::string MixedText(size_t length) {
  const std::string pieces[] = {"SELECT ", "caf\xC3\xA9 ", "\xE2\x82\xAC ", "\xF0\x9F\x98\x80 "};
  std::string text;
  for (size_t i = 0; text.size() < length; ++i) text += pieces[i % 4];
  return text;
}

void BM_Utf8ToUtf16(benchmark::State& state) {
  const std::string text = MixedText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    const std::u16string converted = quarlo::platform::Utf8ToUtf16(text);
    if (BenchFailed(state, converted.empty(), "the text did not convert")) break;
    benchmark::DoNotOptimize(converted.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToUtf16)->Range(64, 1 << 20);

void BM_Utf16ToUtf8(benchmark::State& state) {
  const std::u16string text =
      quarlo::platform::Utf8ToUtf16(MixedText(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    const std::string converted = quarlo::platform::Utf16ToUtf8(text);
    if (BenchFailed(state, converted.empty(), "the text did not convert")) break;
    benchmark::DoNotOptimize(converted.data());
  }
  // A UTF-16 code unit takes two bytes, so this rate, like the other one, counts the bytes read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_Utf16ToUtf8)->Range(64, 1 << 20);

}  // namespace

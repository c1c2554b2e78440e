// Every result cell is converted on each SQLGetData or bound fetch; these measure the common
// pairs, a text cell into each target, per cell.
#include <benchmark/benchmark.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "driver/conversion/column.h"
#include "platform/c_locale.h"
#include "support/bench_checks.h"

namespace {

constexpr int kCells = 1000000;
constexpr int kDistinctTexts = 1000;

std::vector<DataColumn> TextCells(std::string (*text)(int)) {
  std::vector<DataColumn> cells(kDistinctTexts);
  for (int i = 0; i < kDistinctTexts; ++i) {
    cells[i].value = text(i);
    cells[i].hasValue = true;
  }
  return cells;
}

std::string IntegerText(int i) { return std::to_string(i * 7919 - 3000000); }
std::string DoubleText(int i) { return quarlo::platform::CFormat("%.15g", i * 3.14159 - 100.5); }
std::string WordText(int i) { return "caf\xc3\xa9 value " + std::to_string(i); }
std::string TimestampText(int i) {
  return quarlo::platform::CFormat("2024-%02d-%02d %02d:%02d:%02d.%09d", i % 12 + 1, i % 28 + 1,
                                   i % 24, i % 60, (i * 7) % 60, i * 997);
}

void ConvertCells(benchmark::State& state, std::string (*text)(int), std::int16_t cType) {
  const std::vector<DataColumn> cells = TextCells(text);
  unsigned char buffer[64];
  std::int64_t indicator = 0;
  for (auto _ : state) {
    int failed = 0;
    for (int i = 0; i < kCells; ++i) {
      ConversionContext context;
      context.targetType = cType;
      context.buffer = buffer;
      context.bufferLength = sizeof buffer;
      context.lengthIndicator = &indicator;
      context.precision = 38;
      failed += cells[i % kDistinctTexts].GetData(context) != SQL_SUCCESS;
    }
    benchmark::ClobberMemory();
    if (BenchFailed(state, failed != 0, std::to_string(failed) + " cells did not convert")) break;
  }
  state.counters["per_cell"] = benchmark::Counter(
      kCells, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(ConvertCells, TextToSlong, IntegerText, SQL_C_SLONG)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertCells, TextToDouble, DoubleText, SQL_C_DOUBLE)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertCells, TextToChar, WordText, SQL_C_CHAR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertCells, TextToWchar, WordText, SQL_C_WCHAR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertCells, TextToTimestamp, TimestampText, SQL_C_TYPE_TIMESTAMP)
    ->Unit(benchmark::kMillisecond);

}  // namespace

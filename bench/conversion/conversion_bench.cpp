// Every result cell is converted on each SQLGetData or bound fetch; these measure the common
// pairs, a text cell into each target, per cell, and a long text read in parts.
#include <benchmark/benchmark.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/conversion/column.h"
#include "platform/c_locale.h"
#include "support/bench_checks.h"

namespace {

// Measures DataColumn::GetData in two ways. ConvertCells converts a million short cells per
// iteration into one target type, cycling through texts that a generator function made before
// timing starts. ReadTextInParts drains one long cell through a 4096-octet buffer, calling again
// with the same context until no data is left. Both check the return codes, so a failed conversion
// is reported and not timed as a fast one.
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

// Runs from -3000000 at 0 to 4911081 at 999, so each value fits a 32-bit SQL_C_SLONG.
std::string IntegerText(int i) { return std::to_string(i * 7919 - 3000000); }
std::string DoubleText(int i) { return quarlo::platform::CFormat("%.15g", i * 3.14159 - 100.5); }
std::string WordText(int i) { return "caf\xc3\xa9 value " + std::to_string(i); }
// The day stays within 1 to 28, so it exists in every month. For 999 the text is 2024-04-20
// 15:39:33.000996003.
std::string TimestampText(int i) {
  return quarlo::platform::CFormat("2024-%02d-%02d %02d:%02d:%02d.%09d", i % 12 + 1, i % 28 + 1,
                                   i % 24, i % 60, (i * 7) % 60, i * 997);
}

void ConvertCells(benchmark::State& state, std::string (*text)(int), std::int16_t cType) {
  const std::vector<DataColumn> cells = TextCells(text);
  // Room for the longest short text: "café value 999" is 15 octets as UTF-8 and 28 as UTF-16,
  // before the terminator.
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
      // Anything but SQL_SUCCESS counts as a failure, so a truncated cell, which returns
      // SQL_SUCCESS_WITH_INFO, counts too.
      failed += cells[i % kDistinctTexts].GetData(context) != SQL_SUCCESS;
    }
    benchmark::ClobberMemory();
    if (BenchFailed(state, failed != 0,
                    [&] { return std::to_string(failed) + " cells did not convert"; })) {
      break;
    }
  }
  // The inverted rate gives time per cell: an iteration of 500 ms shows as 500 ns.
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

// A long text read with SQLGetData in parts of 4 KiB, through both text types: every part costs
// what it delivers, so the time per megabyte is the same for 1 MB and 10 MB.
std::string LongText(std::size_t size) {
  // The piece is 20 octets in UTF-8 and 30 in UTF-16. It is appended whole, so no character is cut
  // and the text may run slightly past the requested size.
  const std::string piece = "text caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e ";  // 1 to 4 octets
  std::string text;
  text.reserve(size + piece.size());
  while (text.size() < size) text += piece;
  return text;
}

void ReadTextInParts(benchmark::State& state, std::int16_t cType) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string text = LongText(size);
  DataColumn cell;
  cell.value = text;
  cell.hasValue = true;
  // Octets of the whole value in the target type: what the first part must report.
  std::int64_t whole = static_cast<std::int64_t>(text.size());
  if (cType == SQL_C_WCHAR) {
    whole = 0;
    for (const unsigned char octet : text) {
      // Octets of the form 10xxxxxx continue a character and are skipped. A lead octet from 0xF0
      // up starts a character that needs a surrogate pair, 4 octets; others take 2.
      if ((octet & 0xC0) != 0x80) whole += octet >= 0xF0 ? 4 : 2;
    }
  }
  std::vector<unsigned char> buffer(4096);
  std::int64_t indicator = 0;
  for (auto _ : state) {
    ConversionContext context;
    context.targetType = cType;
    context.buffer = buffer.data();
    context.bufferLength = static_cast<std::int64_t>(buffer.size());
    context.lengthIndicator = &indicator;
    context.partsEnabled = true;
    std::int64_t first = -1;
    // Starts as "more to come" so that the loop is entered; SQL_SUCCESS marks the last part, and
    // an error also ends the loop.
    std::int16_t rc = SQL_SUCCESS_WITH_INFO;
    while (rc == SQL_SUCCESS_WITH_INFO) {
      rc = cell.GetData(context);
      // Only the first part's indicator is kept, since it must give the length of the whole value.
      if (first < 0) first = indicator;
      // The context is reused, so from the second call on it must say that the same cell is being
      // continued.
      context.continuesColumn = true;
      context.warningPending = false;
    }
    benchmark::ClobberMemory();
    if (BenchFailed(state, rc != SQL_SUCCESS || first != whole, [&] {
          return "the first part reported " + std::to_string(first) + " of " +
                 std::to_string(whole) + " octets";
        })) {
      break;
    }
  }
  // Counts the stored UTF-8 octets for both target types, so the Char and Wchar rates compare
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

BENCHMARK_CAPTURE(ReadTextInParts, Char, SQL_C_CHAR)
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadTextInParts, Wchar, SQL_C_WCHAR)
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

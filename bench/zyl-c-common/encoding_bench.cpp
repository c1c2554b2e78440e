// Base64 and growing appends sit under request signing, checksum headers and every runtime
// encoder; these give the scalar numbers that a vectorised path is measured against.
#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/encoding.h>

#include <benchmark/benchmark.h>

#include "support/bench_checks.h"
#include "support/sample_bytes.h"

#include <vector>

namespace {

void BM_Base64Encode(benchmark::State& state) {
  const std::vector<uint8_t> input = SampleBytes(static_cast<size_t>(state.range(0)));
  const zyl_byte_cursor cursor = zyl_byte_cursor_from_array(input.data(), input.size());
  // The division rounds down, so the 8 covers a last partial group and still leaves at least four
  // bytes spare: 64 bytes give 21 * 4 + 8 = 92 for 88 characters.
  std::vector<uint8_t> storage(input.size() / 3 * 4 + 8);
  for (auto _ : state) {
    // A new empty buffer over the same storage in each pass, so the output starts at length zero
    // and no allocation of the benchmark's own is timed.
    zyl_byte_buf out = zyl_byte_buf_from_empty_array(storage.data(), storage.size());
    if (BenchFailed(state, zyl_base64_encode(&cursor, &out) != 0, "the bytes did not encode")) {
      break;
    }
    benchmark::DoNotOptimize(out.len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Base64Encode)->Range(64, 1 << 20);

void BM_Base64Decode(benchmark::State& state) {
  const std::vector<uint8_t> input = SampleBytes(static_cast<size_t>(state.range(0)));
  const zyl_byte_cursor raw = zyl_byte_cursor_from_array(input.data(), input.size());
  std::vector<uint8_t> text(input.size() / 3 * 4 + 8);
  zyl_byte_buf encoded = zyl_byte_buf_from_empty_array(text.data(), text.size());
  if (BenchFailed(state, zyl_base64_encode(&raw, &encoded) != 0, "the bytes did not encode")) {
    return;
  }
  // Covers only the characters written, not the spare end of the storage.
  const zyl_byte_cursor cursor = zyl_byte_cursor_from_buf(&encoded);
  std::vector<uint8_t> storage(input.size() + 4);
  for (auto _ : state) {
    zyl_byte_buf out = zyl_byte_buf_from_empty_array(storage.data(), storage.size());
    if (BenchFailed(state, zyl_base64_decode(&cursor, &out) != 0, "the text did not decode")) break;
    benchmark::DoNotOptimize(out.len);
  }
  // Counted in characters of text, as in the vector decode benchmark, so the two rates compare.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.len));
}
BENCHMARK(BM_Base64Decode)->Range(64, 1 << 20);

void BM_AppendDynamicSmallPieces(benchmark::State& state) {
  const zyl_byte_cursor piece = zyl_byte_cursor_from_c_str("x-zyl-header: value\r\n");
  for (auto _ : state) {
    zyl_byte_buf buf;
    // The piece is 21 bytes long, so a capacity of 16 makes even the first append grow the buffer.
    // The allocation, the regrowth and the release are all part of the measured time.
    bool appended = zyl_byte_buf_init(&buf, zyl_default_allocator(), 16) == 0;
    // Stops at the first append that fails; the flag carries the failure out to the check below.
    for (int64_t i = 0; appended && i < state.range(0); ++i) {
      appended = zyl_byte_buf_append_dynamic(&buf, &piece) == 0;
    }
    benchmark::DoNotOptimize(buf.len);
    // Released before the check, because a break would otherwise leak the buffer.
    zyl_byte_buf_clean_up(&buf);
    if (BenchFailed(state, !appended, "a piece was not appended")) break;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0) * piece.len));
}
BENCHMARK(BM_AppendDynamicSmallPieces)->Range(8, 4096);

}  // namespace

#pragma once
// How a benchmark reports that its measured call failed, so that its program fails
// (bench_main.cpp) rather than timing a failure, and how it says this machine cannot run a case.

#include <benchmark/benchmark.h>

#include <string>
#include <type_traits>

// An error whose text begins with this is a case the machine lacks (an instruction), not a failure.
inline constexpr char kBenchUnsupportedPrefix[] = "unsupported here: ";

// Ends the run as failed when `failed` holds and returns it, so that the loop can break. Called in
// timed loops: it costs a test and a branch, never an allocation.
inline bool BenchFailed(benchmark::State& state, bool failed, const char* what) {
  if (failed) state.SkipWithError(what);
  return failed;
}

// The same for a message that tells more about the failure: `describe` runs only after one.
template <class Describe, class = std::enable_if_t<std::is_invocable_r_v<std::string, Describe>>>
bool BenchFailed(benchmark::State& state, bool failed, Describe describe) {
  if (failed) state.SkipWithError(describe().c_str());
  return failed;
}

inline void BenchUnsupported(benchmark::State& state, const std::string& what) {
  state.SkipWithError((kBenchUnsupportedPrefix + what).c_str());
}

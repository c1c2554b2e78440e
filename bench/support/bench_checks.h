#pragma once
// How a benchmark reports that its measured call failed, so that its program fails
// (bench_main.cpp) rather than timing a failure, and how it says this machine cannot run a case.

#include <benchmark/benchmark.h>

#include <string>

// An error whose text begins with this is a case the machine lacks (an instruction), not a failure.
inline constexpr char kBenchUnsupportedPrefix[] = "unsupported here: ";

// Ends the run as failed when `failed` holds and returns it, so that the loop can break.
inline bool BenchFailed(benchmark::State& state, bool failed, const std::string& what) {
  if (failed) state.SkipWithError(what.c_str());
  return failed;
}

inline void BenchUnsupported(benchmark::State& state, const std::string& what) {
  state.SkipWithError((kBenchUnsupportedPrefix + what).c_str());
}

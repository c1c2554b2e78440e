// The main of every Google Benchmark program here: as the library's own, but a run that reports
// an error (a measured call that failed: support/bench_checks.h) makes the program fail, so a
// benchmark whose subject broke fails its smoke run instead of timing the failure. A case this
// machine cannot run is reported and does not fail it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/bench_checks.h"

namespace {

class BenchFailureCountingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      const bool unsupported = run.error_message.rfind(kBenchUnsupportedPrefix, 0) == 0;
      failed_ += run.error_occurred && !unsupported ? 1 : 0;
    }
    benchmark::ConsoleReporter::ReportRuns(reports);
  }
  int Failed() const { return failed_; }

 private:
  int failed_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BenchFailureCountingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.Failed() > 0) {
    std::fprintf(stderr, "%d benchmark runs failed\n", reporter.Failed());
    return 1;
  }
  return 0;
}

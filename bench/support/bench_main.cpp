// The main of every Google Benchmark program here: as the library's own (its display reporter,
// whose format and colour flags hold), but a run that reports an error (a measured call that
// failed: support/bench_checks.h) makes the program fail, so a benchmark whose subject broke fails
// its smoke run instead of timing the failure. A case this machine cannot run is reported and does
// not fail it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/bench_checks.h"

namespace {

// Counts the failed runs and hands everything to the library's display reporter.
class BenchFailureCountingReporter : public benchmark::BenchmarkReporter {
 public:
  BenchFailureCountingReporter() : display_(benchmark::CreateDefaultDisplayReporter()) {}
  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      const bool unsupported = run.error_message.rfind(kBenchUnsupportedPrefix, 0) == 0;
      failed_ += run.error_occurred && !unsupported ? 1 : 0;
    }
    display_->ReportRuns(reports);
  }
  void Finalize() override { display_->Finalize(); }
  int Failed() const { return failed_; }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> display_;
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

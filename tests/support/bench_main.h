// A main for the benchmark programs whose smoke runs CTest counts: as BENCHMARK_MAIN, but the
// program exits 1 when a benchmark reported a failed check (SkipWithError), which
// BENCHMARK_MAIN would end with 0.
//
//   #include "tests/support/bench_main.h"
//   NORVO_BENCHMARK_MAIN();
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace norvo_test {

// The console report, remembering whether any run ended in an error.
class CheckingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) {
        ++failures;
        std::fprintf(stderr, "*** FAILED CHECK in %s: %s ***\n", r.benchmark_name().c_str(),
                     r.error_message.c_str());
      }
    }
  }
  int failures = 0;
};

inline int BenchmarkMain(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CheckingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failures == 0 ? 0 : 1;
}

}  // namespace norvo_test

#define NORVO_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return ::norvo_test::BenchmarkMain(argc, argv); }

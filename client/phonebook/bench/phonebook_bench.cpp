// Loading a 10,000-record phone book into PhoneBookForm's sorted list, measured against the
// least any loader must do: read the file, cut it into lines and sort them without regard
// to case, in memory. Prints the ratio of the two (the goal is at most 1.5).
//
//   phonebook_bench            the full measurement
//   phonebook_bench --smoke    a few iterations, for CTest

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "client/phonebook/phonebook.h"
#include "client/shell/state.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"
#include "platform/forms/forms.h"
#include "platform/forms/testing.h"

namespace {

constexpr int kRecords = 10000;

// The fixed seed gives the same book on every run, so times can be compared. Nicknames come in
// random order, which leaves the sorting to the loader, and each line has the five fields joined
// by "^" that SplitPhoneRecord takes apart.
std::string MakeBook() {
  std::mt19937 rng(42);
  std::string book;
  const char* first[] = {"anna", "Bert", "carl", "Dora", "emil", "Fritz", "gina", "Hugo"};
  for (int i = 0; i < kRecords; ++i) {
    std::string nick = first[rng() % 8] + std::to_string(rng() % 100000);
    // About half the nicknames are forced to a capital, so "anna5" and "Anna5" can both occur and
    // the sort has to fold case.
    if (rng() % 2) nick[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(nick[0])));
    book += nick + " ^ " + nick + " Smith ^ Company " + std::to_string(i % 97) + " ^ 0711 " +
            std::to_string(100000 + i) + " ^ some other information\r\n";
  }
  return book;
}

struct Env {
  dosfs::testing::TempDrive drive;
  Env() {
    drive.WriteHostFile("BIG.PBK", MakeBook());
    norvo::PhoneBookPath = drive.Dos("BIG.PBK");
  }
};

// Built on first use and shared by both benchmarks: the book is written once, before any timed
// loop.
Env& TheEnv() {
  static Env env;
  return env;
}

void BM_FillPhoneLists(benchmark::State& state) {
  Env& env = TheEnv();
  forms::testing::Session session;
  norvo::PhoneBookPath = env.drive.Dos("BIG.PBK");
  // Anything but "SEND" makes FillPhoneLists fill PhoneBookForm's list rather than the two send
  // lists.
  norvo::CallerMode = "PHONE";
  forms::Form("PhoneBookForm").Load();
  for (auto _ : state) {
    norvo::FillPhoneLists();
    benchmark::DoNotOptimize(forms::Ctl("PhoneBookForm", "PhoneList").ListCount());
  }
  // Each filling clears the list first, so the count stays at kRecords however many iterations
  // ran. A book that failed to open would leave the list empty and look very fast; this check
  // turns that into an error.
  if (forms::Ctl("PhoneBookForm", "PhoneList").ListCount() != kRecords) {
    state.SkipWithError("wrong number of rows");
  }
}

void BM_ReadAndSortInMemory(benchmark::State& state) {
  Env& env = TheEnv();
  std::array<unsigned char, 256> upper{};
  // The same capital table that FillSortedList builds, so both sides order by the same rule.
  for (int b = 0; b < 256; ++b) upper[b] = dosfs::UpperCp(static_cast<unsigned char>(b));
  for (auto _ : state) {
    dosfs::File f;
    f.OpenBinary(env.drive.Dos("BIG.PBK"), dosfs::Access::Read);
    std::string bytes;
    char buf[64 * 1024];
    std::size_t got = 0;
    while (f.Read(buf, sizeof buf, got) == 0 && got > 0) bytes.append(buf, got);
    f.Close();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = bytes.find('\n', start)) != std::string::npos; start = lf + 1) {
      // Leaves out the carriage return: in "ab\r\n" from 0, lf is 3 and end is 2. The test lf >
      // start keeps an empty line from looking at a byte before its own start.
      std::size_t end = lf > start && bytes[lf - 1] == '\r' ? lf - 1 : lf;
      lines.emplace_back(bytes, start, end - start);
    }
    std::sort(lines.begin(), lines.end(), [&upper](const std::string& a, const std::string& b) {
      const std::size_t n = std::min(a.size(), b.size());
      for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = upper[static_cast<unsigned char>(a[i])];
        unsigned char y = upper[static_cast<unsigned char>(b[i])];
        if (x != y) return x < y;
      }
      return a.size() < b.size();
    });
    benchmark::DoNotOptimize(lines.data());
  }
}

// Keeps the mean real time of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) failed = true;  // a check of the benchmark failed
      // With repetitions only the median is kept; a smoke run has one plain result, which passes.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const std::string name = r.benchmark_name();
      // The name is cut at its first slash, so "FillPhoneLists/10000" and whatever the library
      // appends become the key "FillPhoneLists" that main looks up.
      times[name.substr(0, name.find('/'))] = r.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;
  bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  int iterations = smoke ? 2 : 50;
  int repetitions = smoke ? 1 : 5;  // the ratio is taken of the medians
  for (auto* b : {benchmark::RegisterBenchmark("FillPhoneLists/10000", BM_FillPhoneLists),
                  benchmark::RegisterBenchmark("ReadAndSortInMemory/10000", BM_ReadAndSortInMemory)}) {
    b->Iterations(iterations)->Repetitions(repetitions)->Unit(benchmark::kMillisecond);
    if (repetitions > 1) b->ReportAggregatesOnly(true);
  }
  // The library sees only the program name, so it never meets "--smoke".
  int one = 1;
  char* none[] = {argv[0], nullptr};
  benchmark::Initialize(&one, none);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark that reported no time reads as 0 here and fails the test below.
  double fill = reporter.times["FillPhoneLists"];
  double base = reporter.times["ReadAndSortInMemory"];
  if (reporter.failed || fill <= 0 || base <= 0) return 1;
  // The goal is printed, not enforced: 30 ms against 15 ms prints 2.00 and still exits with 0.
  std::printf("ratio FillPhoneLists / read-and-sort: %.2f (goal <= 1.50)\n", fill / base);
  return 0;
}

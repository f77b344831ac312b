// The gateway against HylaFAX on loopback: a pass over many user directories of new jobs
// (time per job), a pass over directories whose jobs are all with HylaFAX and nothing is new,
// the CPU the watcher costs while nothing is queued or nothing is new, and the latency from
// the work file's signal to the HylaFAX submission. Run it whole for the figures:
//   gateway_bench --benchmark_counters_tabular=true
// CTest runs it small (--smoke: 3 directories of 2 jobs, 1 s idle).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "tests/support/bench_main.h"
#include "tools/gateway/tests/hylafax_fixture.h"

namespace {

using namespace gateway::testing;  // NOLINT
namespace fs = std::filesystem;

int g_dirs = 100, g_jobs = 10, g_idleSeconds = 10, g_idleDirs = 50;

struct Site {
  HylaFax hylafax;
  std::string root;
  std::vector<std::string> dirs;
  bool up = false;
  std::string why;
  Site() {
    up = hylafax.Up(why);
    if (!up && UnderCi()) {
      std::fprintf(stderr, "gateway_bench: %s\n", why.c_str());
      std::exit(1);
    }
    char tmpl[] = "/tmp/norvo-gwbench-XXXXXX";
    root = mkdtemp(tmpl);
  }
  ~Site() { fs::remove_all(root); }
  // `dirs` user directories of `jobs` new text jobs each (sent after `after`, when given),
  // used before: each holds the work file a client's visit leaves.
  void Fill(int dirCount, int jobs, const std::string& after = "") {
    dirs.clear();
    for (int d = 0; d < dirCount; ++d) {
      const std::string dir = root + "/u" + std::to_string(d) + "-" + std::to_string(rand());
      fs::create_directory(dir);
      std::vector<std::string> lines;
      for (int j = 1; j <= jobs; ++j) {
        WriteAll(dir + "/FD" + std::to_string(j) + ".TX", JobFile(dir, j, {{"#AFTER", after}}));
        WriteAll(dir + "/FD" + std::to_string(j) + ".CPY",
                 "Dear Ann,\r\nthe order is on its way.\r\n\x1a");
        lines.push_back(L("QN" + dir + "/FD" + std::to_string(j) + ".TX"));
      }
      lines.push_back("\x1a");
      WriteAll(dir + "/norvoq.dat", Crlf(lines));
      WriteAll(dir + "/norvoq.wrk", "idle");
      dirs.push_back(dir);
    }
  }
};

void BM_PassOverNewJobs(benchmark::State& state) {
  Site site;
  if (!site.up) {
    state.SkipWithError(site.why.c_str());
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    site.Fill(g_dirs, g_jobs);
    std::vector<std::string> args = {NORVO_GATEWAY_BIN, "--once", "--hylafax",
                                     site.hylafax.Address()};
    args.insert(args.end(), site.dirs.begin(), site.dirs.end());
    std::string log;
    // Filling the directories stays outside the clock; the manual time covers the gateway's run
    // alone.
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = gateway::RunProgram(args, log);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    seconds += took;
    state.SetIterationTime(took);
    std::size_t submitted = 0;
    // Submit logs this phrase once for a job HylaFAX took, so 990 hits for 1000 jobs leave 10 for
    // the next pass.
    for (std::size_t at = 0; (at = log.find("submitted to", at)) != std::string::npos; ++at) {
      ++submitted;
    }
    state.counters["left_for_next_pass"] =
        static_cast<double>(static_cast<std::size_t>(g_dirs * g_jobs) - submitted);
    if (submitted != static_cast<std::size_t>(g_dirs * g_jobs)) {
      // A submission that failed is left for the next pass; say why.
      std::fprintf(stderr, "rc %d, %zu submitted\n", rc, submitted);
      std::istringstream lines(log);
      for (std::string l; std::getline(lines, l);) {
        if (l.find("submitted to") == std::string::npos) std::fprintf(stderr, "%s\n", l.c_str());
      }
    }
    if (rc != 0) {
      state.SkipWithError("the gateway failed");
      break;
    }
  }
  const double jobs = static_cast<double>(g_dirs * g_jobs) * static_cast<double>(state.iterations());
  state.counters["jobs"] = jobs;
  // Averaged over the jobs offered, submitted or not: 25 s for 100 directories of 10 jobs give 25
  // ms.
  state.counters["ms_per_job"] = seconds * 1000 / jobs;
}
BENCHMARK(BM_PassOverNewJobs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_IdleAndLatency(benchmark::State& state) {
  Site site;
  if (!site.up) {
    state.SkipWithError(site.why.c_str());
    return;
  }
  for (auto _ : state) {
    site.Fill(g_dirs, 0);
    const std::string logFile = site.root + "/watch.log";
    std::vector<std::string> args = {NORVO_GATEWAY_BIN, "--hylafax", site.hylafax.Address()};
    args.insert(args.end(), site.dirs.begin(), site.dirs.end());
    const pid_t pid = Start(args, logFile);
    // Waits at most 500 times 20 ms, about 10 s, for the watcher to report itself ready.
    for (int i = 0; i < 500 && ReadAll(logFile).find("watching") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the first round
    const long t0 = CpuTicks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(g_idleSeconds));
    const long idle = CpuTicks(pid) - t0;
    // One new job in the last directory, signalled as the client does.
    const std::string& dir = site.dirs.back();
    WriteAll(dir + "/FD1.TX", JobFile(dir, 1, {}));
    WriteAll(dir + "/FD1.CPY", "Dear Ann,\r\n\x1a");
    WriteAll(dir + "/norvoq.dat", Crlf({L("QN" + dir + "/FD1.TX"), "\x1a"}));
    const auto s0 = std::chrono::steady_clock::now();
    // The job files and the index are complete before this signal, and the clock starts just ahead
    // of it.
    WriteAll(dir + "/norvoq.wrk", "work");
    // A figure near 10000 ms means that the wait ran out without a submission.
    while (site.hylafax.Tagged(dir + "/FD1.TX").empty() &&
           std::chrono::steady_clock::now() - s0 < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double latency =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s0).count();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    // Ticks to percent: 5 ticks at 100 per second over 10 s are 0.05 s of CPU, or 0.5 percent.
    state.counters["idle_cpu_percent"] =
        100.0 * static_cast<double>(idle) / hz / static_cast<double>(g_idleSeconds);
    state.counters["signal_to_submission_ms"] = latency;
    state.counters["directories"] = g_dirs;
  }
}
BENCHMARK(BM_IdleAndLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Directories whose jobs are all with HylaFAX, waiting for their time, and nothing new: a
// --once pass over all of them, and the watcher's rescans.
void BM_PassWithNothingNew(benchmark::State& state) {
  Site site;
  if (!site.up) {
    state.SkipWithError(site.why.c_str());
    return;
  }
  const time_t when = time(nullptr) + 2 * 3600;
  struct tm lt {};
  localtime_r(&when, &lt);
  char after[32];
  std::strftime(after, sizeof after, "%d-%b-%Y %H:%M", &lt);
  for (auto _ : state) {
    site.Fill(g_idleDirs, 1, after);
    std::vector<std::string> args = {NORVO_GATEWAY_BIN, "--once", "--hylafax",
                                     site.hylafax.Address()};
    args.insert(args.end(), site.dirs.begin(), site.dirs.end());
    std::string log;
    if (gateway::RunProgram(args, log) != 0) {  // submits them
      state.SkipWithError("the gateway failed");
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    gateway::RunProgram(args, log);
    const double once =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(once);
    // The watcher, rescanning every second: the CPU of a round.
    const std::string logFile = site.root + "/nothing-new.log";
    std::vector<std::string> watch = {NORVO_GATEWAY_BIN, "--hylafax", site.hylafax.Address(),
                                      "--rescan", "1000"};
    watch.insert(watch.end(), site.dirs.begin(), site.dirs.end());
    const pid_t pid = Start(watch, logFile);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // its first rounds
    const long t1 = CpuTicks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(g_idleSeconds));
    const long ticks = CpuTicks(pid) - t1;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    state.counters["directories"] = g_idleDirs;
    state.counters["once_pass_ms"] = once * 1000;
    state.counters["once_ms_per_directory"] = once * 1000 / g_idleDirs;
    state.counters["rescan_round_cpu_ms"] =
        1000.0 * static_cast<double>(ticks) / hz / static_cast<double>(g_idleSeconds);
  }
}
BENCHMARK(BM_PassWithNothingNew)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      g_dirs = 3;
      g_jobs = 2;
      g_idleSeconds = 1;
      g_idleDirs = 3;
    } else {
      args.push_back(argv[i]);
    }
  }
  args.push_back(nullptr);
  return norvo_test::BenchmarkMain(static_cast<int>(args.size()) - 1, args.data());
}

// norvo-station: a headless workstation for the stress test. It runs a random mix of queue
// actions (submit, withdraw, remove from history, purge history, refill the lists) on one
// user directory, with the toolkit clock running `scale` times faster than real time so a
// ten-second wait box passes in a few milliseconds. Message boxes are answered with OK.
//
//   norvo-station <user directory> <station number> <actions> <seed> <log file> [scale]
//
// The log has one line per action, "<ns> <station> <ACTION> <job path> <result>", with a
// steady-clock time stamp, for the test to account for every job.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/queue/queue.h"
#include "client/settings/settings.h"
#include "client/shell/state.h"
#include "client/shell/text.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/backend.h"
#include "platform/forms/forms.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// No screen; the clock runs fast; a message box (the only wait without a deadline) gets
// Enter at once.
class FastClockBackend : public forms::Backend {
 public:
  explicit FastClockBackend(int scale) : scale_(scale), start_(SteadyClock::now()) {}
  void Present(forms::Screen& screen, bool) override { screen.dirty.fill(false); }
  forms::InputEvent NextEvent(std::optional<std::int64_t> deadlineMs) override {
    forms::InputEvent e;
    if (!deadlineMs) {
      e.type = forms::InputEvent::kKey;
      e.key = forms::kKeyEnter;
      return e;
    }
    const std::int64_t wait = *deadlineMs - NowMs();
    if (wait > 0) Delay(wait);
    e.type = forms::InputEvent::kTimeout;
    return e;
  }
  std::int64_t NowMs() override {
    const auto real =
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start_);
    return real.count() * scale_ / 1000;
  }
  void Delay(std::int64_t ms) override {
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / scale_ + 1));
  }

 private:
  int scale_;
  SteadyClock::time_point start_;
};

forms::FormDef ListForm(const char* name) {
  forms::FormDef def;
  def.name = name;
  def.controls = {{forms::kListBox, "QueueList", "", 1, 0, 15, 78, 0},
                  {forms::kButton, "DetailsButton", "&Details", 17, 0, 3, 12, 1}};
  return def;
}

std::FILE* g_log = nullptr;
int g_station = 0;

long long StampNs() {
  return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
          .count());
}

void Log(const char* action, const std::string& path, const std::string& result,
         long long startNs = 0) {
  std::fprintf(g_log, "%lld %d %s %s %s %lld\n", StampNs(), g_station, action,
               path.empty() ? "-" : path.c_str(), result.c_str(), startNs);
  std::fflush(g_log);
}

// A job of this station listed in the list filled last, or empty.
std::string PickListed(const std::set<std::string>& mine, std::mt19937& rng) {
  std::vector<std::string> candidates;
  for (int r = 0; r < norvo::ListedJobCount; ++r) {
    const std::string path = norvo::Trim(norvo::ListedJobNames[static_cast<std::size_t>(r)]);
    if (mine.count(path)) candidates.push_back(path);
  }
  if (candidates.empty()) return {};
  return candidates[rng() % candidates.size()];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: norvo-station <dir> <station> <actions> <seed> <log> [scale]\n");
    return 2;
  }
  const std::string dir = argv[1];
  g_station = std::atoi(argv[2]);
  const int actions = std::atoi(argv[3]);
  std::mt19937 rng(static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
  g_log = std::fopen(argv[5], "a");
  const int scale = argc > 6 ? std::atoi(argv[6]) : 1000;
  if (g_log == nullptr || actions < 0 || scale < 1) return 2;

  norvo::UserDir = dir;
  norvo::QueueFilePath = dir + "norvoq.dat";
  norvo::LockFilePath = dir + "locked.lck";
  norvo::WorkFilePath = dir + "norvoq.wrk";
  norvo::SenderName = "Station " + std::to_string(g_station);
  norvo::ErrorRetry = 1;
  norvo::RetryInterval = 1;
  norvo::CoverPage = 1;
  dosfs::Randomize(rng());

  forms::InstallBackend(std::make_unique<FastClockBackend>(scale));
  forms::Register(ListForm("ToDoForm"));
  forms::Register(ListForm("HISTORYFORM"));
  const std::string document = dir + "doc" + std::to_string(g_station) + ".txt";

  std::set<std::string> mine;
  forms::RunProgram([&] {
    for (int i = 0; i < actions; ++i) {
      const auto r = rng() % 100;
      if (r < 45) {
        static const char* const kFaxes[] = {"5550100", "5550101", "6660100", "7770100"};
        norvo::ClearJobFields();
        norvo::JobOriginal = document;
        norvo::JobFax = kFaxes[rng() % 4];
        norvo::JobRecipName = "S" + std::to_string(g_station) + "-" + std::to_string(i);
        const long long start = StampNs();
        const bool ok = norvo::SubmitJob();
        std::string path = norvo::JobCopy;
        if (path.size() > 4) path = path.substr(0, path.size() - 4) + ".TX";
        if (ok) mine.insert(path);
        Log("SUBMIT", path, ok ? "ok" : "failed", start);
      } else if (r < 65) {
        norvo::FillToDoList();
        const std::string path = PickListed(mine, rng);
        if (path.empty()) continue;
        norvo::RemoveQueueEntry(path, "Q");
        Log("WITHDRAW", path, "tried");
      } else if (r < 88) {
        norvo::FillHistoryList();
        const std::string path = PickListed(mine, rng);
        if (path.empty()) continue;
        Log("REMOVE", path, "trying");
        norvo::RemoveQueueEntry(path, "H");
        Log("REMOVE", path, "tried");
      } else if (r < 92) {
        Log("PURGE", "", "trying");
        norvo::PurgeHistory();
        Log("PURGE", "", "tried");
      } else {
        Log("LIST", "", std::to_string(norvo::FillToDoList()));
      }
    }
  });
  std::fclose(g_log);
  return 0;
}

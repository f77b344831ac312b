// norvo-faxsim: the fax server simulator.
//
//   norvo-faxsim [options] <user directory>
//     --once              handle what is due now and exit
//     --rule P=OUTCOME[@MS]  outcome for fax numbers matching P (* and ?): success, busy,
//                         noanswer or failure; the call takes MS milliseconds. First match
//                         wins; numbers no rule matches are sent with success.
//     --now "dd-mmm-yyyy hh:mm"  the simulator's clock (default: the time of day)
//     --busy-letter X     the lock byte while working (default B)
//     --poll MS           how often the work file is looked at (default 200)
//     --rescan MS         a pass at least this often without a signal (default 5000)
//     --stamp             begin each log line with the steady clock in nanoseconds
//
// Without --once it watches until SIGINT or SIGTERM and then stops after the current pass.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/queue/formats.h"
#include "platform/dosfs/dosfs.h"
#include "tools/faxsim/faxsim.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage(const char* why) {
  std::fprintf(stderr,
               "norvo-faxsim: %s\n"
               "usage: norvo-faxsim [--once] [--rule PATTERN=OUTCOME[@MS]]... [--now DATE]\n"
               "                    [--busy-letter X] [--poll MS] [--rescan MS] [--stamp]\n"
               "                    <user directory>\n",
               why);
  return 2;
}

bool Number(const char* text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 3600000) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  faxsim::Options options;
  bool once = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--once") {
      once = true;
    } else if (a == "--rule" && hasValue) {
      const auto rule = faxsim::ParseRule(argv[++i]);
      if (!rule) return Usage("a rule reads PATTERN=success|busy|noanswer|failure[@MS]");
      options.rules.push_back(*rule);
    } else if (a == "--now" && hasValue) {
      const auto t = norvo::ParseJobTime(argv[++i]);
      if (!t) return Usage("--now takes a date as dd-mmm-yyyy hh:mm");
      dosfs::SetFixedTime({t->year, t->month, t->day, t->hour, t->minute, 0});
    } else if (a == "--busy-letter" && hasValue) {
      const std::string v = argv[++i];
      if (v.size() != 1 || v[0] == 'D' || v[0] == '\0')
        return Usage("the busy letter is one letter other than D");
      options.busyLetter = v[0];
    } else if (a == "--stamp") {
      options.stampLog = true;
    } else if (a == "--poll" && hasValue) {
      if (!Number(argv[++i], options.pollMs)) return Usage("--poll takes milliseconds");
    } else if (a == "--rescan" && hasValue) {
      if (!Number(argv[++i], options.rescanMs)) return Usage("--rescan takes milliseconds");
    } else if (!a.empty() && a[0] != '-' && options.userDir.empty()) {
      options.userDir = a;
    } else {
      return Usage(("unknown argument " + a).c_str());
    }
  }
  if (options.userDir.empty()) return Usage("no user directory given");
  const char last = options.userDir.back();
  if (last != '/' && last != '\\') options.userDir += '/';
  if (!dosfs::DirectoryExists(options.userDir)) return Usage("the user directory does not exist");

  faxsim::Simulator sim(options);
  if (once) {
    sim.RunOnce();
    return 0;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::printf("norvo-faxsim: watching %s\n", options.userDir.c_str());
  std::fflush(stdout);
  sim.Watch([] { return g_stop != 0; }, [] {
    std::printf("norvo-faxsim: ready\n");  // the first pass is done
    std::fflush(stdout);
  });
  std::printf("norvo-faxsim: stopped\n");
  return 0;
}

// norvo-gateway: the fax server's side of the queue for one or many user directories,
// handing every job to HylaFAX.
//
//   norvo-gateway [--once] [--hylafax HOST[:PORT]] [--user NAME] [options] USERDIR[=OWNER]...
//     --once             one pass over every directory, then exit
//     --hylafax H[:P]    hfaxd to talk to (default localhost:4559)
//     --user NAME        HylaFAX user that lists the jobs (default: the login name)
//     --spool DIR        HylaFAX spool, read for the remote id and speed of sent faxes
//     --kill-minutes N   kill time of each job (default: from its tries and interval)
//     --rescan MS        a look at every directory at least this often (default 30000),
//                        with a pass where something is new: HylaFAX's outcomes
//     --poll MS          how often work files are looked at where inotify is not available
//                        (default 500)
//     --busy-letter X    the lock byte while working (default G)
//     --timeout S        the longest a HylaFAX program may run (default 120 seconds)
//     --poll-always      poll the work files even where inotify works: on a network file
//                        system, inotify sees only the changes made on this host
// A directory's HylaFAX jobs belong to OWNER, or else to the owner of the directory.
//
// Without --once it watches: a pass for a directory whose work file says "work" (woken by
// inotify, or polling where the file system gives no events), and every --rescan
// milliseconds where something is new. SIGTERM or SIGINT stop it after the current pass.
// One log line per event on standard error.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/dosfs/dosfs.h"
#include "tools/faxserver/server.h"
#include "tools/gateway/hylafax.h"

namespace {

void Log(const std::string& line) {
  std::fprintf(stderr, "norvo-gateway: %s\n", line.c_str());
  std::fflush(stderr);
}

int Usage(const std::string& why) {
  std::fprintf(stderr,
               "norvo-gateway: %s\n"
               "usage: norvo-gateway [--once] [--hylafax HOST[:PORT]] [--user NAME]\n"
               "                     [--spool DIR] [--kill-minutes N] [--rescan MS] [--poll MS]\n"
               "                     [--busy-letter X] [--poll-always] [--timeout S]\n"
               "                     USERDIR[=OWNER]...\n",
               why.c_str());
  return 2;
}

bool Number(const char* text, int& out, long low, long high) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  gateway::HylafaxOptions hylafax;
  std::vector<std::string> dirs;
  bool once = false;
  int rescanMs = 30000, pollMs = 500;
  char busy = 'G';
  bool pollAlways = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--once") {
      once = true;
    } else if (a == "--hylafax" && value) {
      const std::string hp = argv[++i];
      const std::size_t colon = hp.rfind(':');
      hylafax.host = hp.substr(0, colon);
      if (colon != std::string::npos &&
          !Number(hp.c_str() + colon + 1, hylafax.port, 1, 65535)) {
        return Usage("--hylafax takes HOST[:PORT]");
      }
      if (hylafax.host.empty()) return Usage("--hylafax takes HOST[:PORT]");
    } else if (a == "--user" && value) {
      hylafax.user = argv[++i];
    } else if (a == "--spool" && value) {
      hylafax.spool = argv[++i];
    } else if (a == "--kill-minutes" && value) {
      if (!Number(argv[++i], hylafax.killMinutes, 1, 525600)) return Usage("--kill-minutes takes minutes");
    } else if (a == "--rescan" && value) {
      if (!Number(argv[++i], rescanMs, 1, 86400000)) return Usage("--rescan takes milliseconds");
    } else if (a == "--poll" && value) {
      if (!Number(argv[++i], pollMs, 1, 3600000)) return Usage("--poll takes milliseconds");
    } else if (a == "--timeout" && value) {
      if (!Number(argv[++i], hylafax.timeoutSeconds, 1, 86400)) {
        return Usage("--timeout takes seconds");
      }
    } else if (a == "--poll-always") {
      pollAlways = true;
    } else if (a == "--busy-letter" && value) {
      const std::string v = argv[++i];
      if (v.size() != 1 || v[0] == 'D' || v[0] == '\0') {
        return Usage("the busy letter is one letter other than D");
      }
      busy = v[0];
    } else if (!a.empty() && a[0] != '-') {
      // USERDIR=OWNER: "=" is no character of a DOS path.
      const std::size_t eq = a.rfind('=');
      std::string d = a.substr(0, eq);
      if (d.empty() || (eq != std::string::npos && eq + 1 == a.size())) {
        return Usage("a user directory is USERDIR or USERDIR=OWNER: " + a);
      }
      if (d.back() != '/' && d.back() != '\\') d += '/';
      if (!dosfs::DirectoryExists(d)) return Usage("no such user directory: " + a);
      std::string host;
      if (dosfs::ResolvePath(d + "norvoq.dat", host) != 0 ||
          host.find_first_of("\t\r\n") != std::string::npos) {
        return Usage("the user directory cannot serve as a job tag: " + a);
      }
      if (eq != std::string::npos) hylafax.owners[d] = a.substr(eq + 1);
      dirs.push_back(d);
    } else {
      return Usage("unknown argument " + a);
    }
  }
  if (dirs.empty()) return Usage("no user directory given");
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) hylafax.workDir = tmp;

  gateway::HylafaxBackend backend(hylafax, Log);
  auto pass = [&](const std::string& dir) {
    faxserver::RunPass({dir, busy}, backend, [&](const std::string& l) { Log(l); });
  };
  if (once) {
    backend.BeginRound();
    for (const auto& d : dirs) pass(d);
    return 0;
  }

  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  const int sfd = signalfd(-1, &mask, SFD_CLOEXEC);
  const int ifd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  std::map<int, std::size_t> watches;  // watch -> directory
  std::vector<bool> polled(dirs.size(), true);
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    std::string host;
    dosfs::ResolvePath(dirs[i] + "norvoq.dat", host);
    host.resize(host.rfind('/') + 1);
    const int w = ifd < 0 || pollAlways ? -1
                          : inotify_add_watch(ifd, host.c_str(),
                                              IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE);
    if (w >= 0) {
      watches[w] = i;
      polled[i] = false;
    } else {
      Log(dirs[i] + (pollAlways ? ": " : ": no file events here, ") + "polling the work file every " +
          std::to_string(pollMs) + " ms");
    }
  }
  const bool anyPolled = std::find(polled.begin(), polled.end(), true) != polled.end();
  Log("watching " + std::to_string(dirs.size()) + " user directories");
  long long lastRound = NowMs() - rescanMs;
  long long lastPoll = NowMs();
  bool stop = false;
  while (!stop) {
    const long long now = NowMs();
    if (now - lastRound >= rescanMs) {
      // HylaFAX's jobs listed once for all; a directory with nothing new is left alone.
      backend.BeginRound();
      for (const auto& d : dirs) {
        if (faxserver::TakeWorkSignal(d) || backend.NeedsPass(d)) pass(d);
      }
      lastRound = NowMs();
    }
    if (anyPolled && NowMs() - lastPoll >= pollMs) {
      backend.BeginRound();
      for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (polled[i] && faxserver::TakeWorkSignal(dirs[i])) pass(dirs[i]);
      }
      lastPoll = NowMs();
    }
    long long wait = rescanMs - (NowMs() - lastRound);
    if (anyPolled) wait = std::min<long long>(wait, pollMs - (NowMs() - lastPoll));
    if (wait < 0) wait = 0;
    pollfd fds[2] = {{sfd, POLLIN, 0}, {ifd, POLLIN, 0}};
    const int r = poll(fds, ifd >= 0 ? 2 : 1, static_cast<int>(wait));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo si;
      if (read(sfd, &si, sizeof si) > 0) stop = true;
    }
    if (ifd >= 0 && (fds[1].revents & POLLIN)) {
      alignas(inotify_event) char buf[16384];
      std::vector<bool> touched(dirs.size(), false);
      for (;;) {
        const ssize_t n = read(ifd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          if (e->len > 0 && strcasecmp(e->name, "norvoq.wrk") == 0) {
            const auto it = watches.find(e->wd);
            if (it != watches.end()) touched[it->second] = true;
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
      backend.BeginRound();
      for (std::size_t i = 0; i < dirs.size() && !stop; ++i) {
        // The pass's own "idle" write is an event too; only "work" starts a pass.
        if (touched[i] && faxserver::TakeWorkSignal(dirs[i])) pass(dirs[i]);
      }
    }
  }
  Log("stopped");
  return 0;
}

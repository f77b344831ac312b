// norvo-gateway: the fax server's side of the queue for one or many user directories,
// handing every job to HylaFAX. `norvo-gateway --help` lists the options; docs/GATEWAY.md
// tells the whole story. A directory's HylaFAX jobs belong to OWNER (USERDIR=OWNER), or else
// to the owner of the directory.
//
// Without --once it watches: a pass for a directory whose work file says "work" (woken by
// inotify, or polling where the file system gives no events), and every --rescan
// milliseconds where something is new. A directory that is missing, at the start or later,
// is looked for every --poll milliseconds and served once it is there; the others are served
// meanwhile. SIGTERM or SIGINT stop it after the current pass. One log line per event on
// standard error, each naming its directory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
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

#include "client/shell/text.h"
#include "platform/dosfs/codepage.h"
#include "platform/dosfs/dosfs.h"
#include "tools/faxserver/server.h"
#include "tools/gateway/hylafax.h"

namespace {

constexpr const char* kUsage =
    "usage: norvo-gateway [--once] [--hylafax HOST[:PORT]] [--user NAME]\n"
    "                     [--password-file FILE] [--spool DIR] [--kill-minutes N]\n"
    "                     [--rescan MS] [--poll MS] [--poll-always] [--busy-letter X]\n"
    "                     [--timeout S] USERDIR[=OWNER]...\n";

constexpr const char* kHelp =
    "Serves the fax queues of the user directories and hands every job to HylaFAX.\n"
    "\n"
    "  --once               one pass over every directory, then exit: 0 when every\n"
    "                       directory was served, 1 when one was missing or HylaFAX\n"
    "                       could not be reached\n"
    "  --hylafax HOST[:PORT] the hfaxd to talk to (default localhost:4559)\n"
    "  --user NAME          the HylaFAX user that lists the jobs (default: the login name)\n"
    "  --password-file FILE the password hfaxd asks of the gateway's logins, on the file's\n"
    "                       first line: the --user's, and the directory users' as whom\n"
    "                       sendfax and faxrm log in; only its owner may have access to\n"
    "                       the file (chmod 600)\n"
    "  --spool DIR          HylaFAX's spool, read for the remote id and speed of sent faxes\n"
    "  --kill-minutes N     each job's kill time (default: from its tries and interval)\n"
    "  --rescan MS          a look at every directory at least this often (default\n"
    "                       30000), with a pass where something is new: this picks up\n"
    "                       HylaFAX's outcomes\n"
    "  --poll MS            how often work files are looked at where there are no file\n"
    "                       events, and missing directories looked for (default 500)\n"
    "  --poll-always        poll even where inotify works (NFS, SMB)\n"
    "  --busy-letter X      the lock byte while a pass works (default G)\n"
    "  --timeout S          the longest a HylaFAX program may run (default 120 seconds)\n"
    "  --help, --version    this text, the version\n"
    "\n"
    "Each USERDIR is a DOS path through NORVODRIVES; NORVOCP names the code page. A\n"
    "directory's HylaFAX jobs belong to OWNER, or else to the owner of its host folder:\n"
    "sendfax and faxrm log in as that user.\n";

// One line on standard error. A message of several lines becomes one line; nothing empty is
// written.
void Log(const std::string& message) {
  std::string line;
  std::size_t at = 0;
  while (at <= message.size()) {
    std::size_t end = message.find_first_of("\r\n", at);
    if (end == std::string::npos) end = message.size();
    const std::string piece = norvo::Trim(message.substr(at, end - at));
    if (!piece.empty()) line += (line.empty() ? "" : "; ") + piece;
    at = end + 1;
  }
  if (norvo::Trim(line).empty()) return;
  std::fprintf(stderr, "norvo-gateway: %s\n", line.c_str());
  std::fflush(stderr);
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "norvo-gateway: %s\n%s", why.c_str(), kUsage);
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

// The password on the first line of `path`, a host file of the gateway's own set-up (not a
// shared DOS file): read only when nobody but its owner has access to it, checked on the open
// file itself. Empty, with `why`, when it cannot be used.
std::string ReadPassword(const std::string& path, std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) {
    why = "cannot open the password file " + path + ": " + std::strerror(errno);
    return {};
  }
  struct stat st {};
  std::string text;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "the password file " + path + " is not a file";
  } else if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    why = "the password file " + path + " is open to others (mode " + mode +
          "): only its owner may have access to it (chmod 600)";
  } else {
    char buf[4096];
    ssize_t n;
    while (text.size() < 65536 && ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
      if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    }
    text.resize(std::min(text.find_first_of("\r\n"), text.size()));
    if (text.empty()) why = "the password file " + path + " holds no password";
  }
  close(fd);
  return why.empty() ? text : std::string();
}

// One user directory as the gateway serves it.
struct Dir {
  std::string name;  // as given
  std::string path;  // with a separator at the end: the prefix of its shared files
  std::string host;  // its host folder, once it is there
  int watch = -1;    // its inotify watch, or -1
  bool present = false, polled = false, unusable = false;
};

// Whether a path begins with a directory's prefix, as DOS compares names: without regard to
// case, "/" and "\\" alike.
bool BeginsWith(const std::string& path, const std::string& prefix) {
  if (path.size() < prefix.size()) return false;
  auto slash = [](char c) { return c == '\\' ? '/' : c; };
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = slash(path[i]), b = slash(prefix[i]);
    if (a != b && dosfs::UpperCp(static_cast<unsigned char>(a)) !=
                      dosfs::UpperCp(static_cast<unsigned char>(b))) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  gateway::HylafaxOptions hylafax;
  std::vector<Dir> dirs;
  bool once = false;
  int rescanMs = 30000, pollMs = 500;
  char busy = 'G';
  bool pollAlways = false;
  std::string passwordFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      std::printf("%s\n%s", kUsage, kHelp);
      return 0;
    } else if (a == "--version") {
      std::printf("norvo-gateway %s\n", NORVO_VERSION);
      return 0;
    } else if (a == "--once") {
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
    } else if (a == "--password-file" && value) {
      passwordFile = argv[++i];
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
      Dir d;
      d.name = a.substr(0, eq);
      if (d.name.empty() || (eq != std::string::npos && eq + 1 == a.size())) {
        return Usage("a user directory is USERDIR or USERDIR=OWNER: " + a);
      }
      d.path = d.name;
      if (d.path.back() != '/' && d.path.back() != '\\') d.path += '/';
      if (d.name.find_first_of("\t\r\n") != std::string::npos) {
        return Usage("the user directory cannot serve as a job tag: " + a);
      }
      if (eq != std::string::npos) hylafax.owners[d.path] = a.substr(eq + 1);
      dirs.push_back(d);
    } else {
      return Usage("unknown argument " + a);
    }
  }
  if (dirs.empty()) return Usage("no user directory given");
  if (!passwordFile.empty()) {
    std::string why;
    hylafax.password = ReadPassword(passwordFile, why);
    if (!why.empty()) return Usage(why);
  }
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) hylafax.workDir = tmp;

  // Every line of a pass names its directory: a job's line by the job file's path, which
  // begins with it, every other line by the directory's name.
  auto dirLog = [](const Dir& d, const std::string& line) {
    Log(BeginsWith(line, d.path) ? line : d.name + ": " + line);
  };
  const Dir* current = nullptr;
  gateway::HylafaxBackend backend(hylafax, [&](const std::string& l) {
    current ? dirLog(*current, l) : Log(l);
  });
  auto pass = [&](Dir& d) {
    current = &d;
    faxserver::RunPass({d.path, busy}, backend, [&](const std::string& l) { dirLog(d, l); });
    current = nullptr;
  };
  // Whether a rescan has something for the directory; what the look logs names it.
  auto needsPass = [&](Dir& d) {
    current = &d;
    const bool needs = backend.NeedsPass(d.path);
    current = nullptr;
    return needs;
  };
  // Whether the directory is there to be served; its host folder is then known.
  auto arrive = [&](Dir& d) {
    if (d.unusable || !dosfs::DirectoryExists(d.path)) return false;
    std::string host;
    if (dosfs::ResolvePath(d.path + "norvoq.dat", host) != 0) return false;
    if (host.find_first_of("\t\r\n") != std::string::npos) {
      d.unusable = true;
      Log(d.name + ": the user directory cannot serve as a job tag, not served");
      return false;
    }
    host.resize(host.rfind('/') + 1);
    d.host = host;
    d.present = true;
    return true;
  };

  if (once) {
    bool served = true;
    backend.BeginRound();
    for (Dir& d : dirs) {
      if (!arrive(d)) {
        if (!d.unusable) Log(d.name + ": no such user directory, not served");
        served = false;
        continue;
      }
      pass(d);
    }
    return served && !backend.unreachable() ? 0 : 1;
  }

  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  const int sfd = signalfd(-1, &mask, SFD_CLOEXEC);
  const int ifd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  std::map<int, std::size_t> watches;  // watch -> directory
  const std::string every = " every " + std::to_string(pollMs) + " ms";
  // A directory that is there gets its watch, or is polled.
  auto serve = [&](std::size_t i) {
    Dir& d = dirs[i];
    d.watch = ifd < 0 || pollAlways
                  ? -1
                  : inotify_add_watch(ifd, d.host.c_str(),
                                      IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE |
                                          IN_DELETE_SELF | IN_MOVE_SELF);
    d.polled = d.watch < 0;
    if (d.watch >= 0) {
      watches[d.watch] = i;
    } else {
      Log(d.name + (pollAlways ? ": " : ": no file events here, ") + "polling the work file" +
          every);
    }
  };
  auto gone = [&](Dir& d) {
    if (d.watch >= 0) {
      inotify_rm_watch(ifd, d.watch);
      watches.erase(d.watch);
    }
    d.watch = -1;
    d.present = d.polled = false;
    Log(d.name + ": the user directory is gone, looked for" + every);
  };
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (arrive(dirs[i])) {
      serve(i);
    } else if (!dirs[i].unusable) {
      Log(dirs[i].name + ": no such user directory yet, looked for" + every);
    }
  }
  Log("watching " + std::to_string(dirs.size()) + " user directories");
  auto needsPoll = [&] {
    return std::any_of(dirs.begin(), dirs.end(),
                       [](const Dir& d) { return d.polled || (!d.present && !d.unusable); });
  };
  long long lastRound = NowMs() - rescanMs;
  long long lastPoll = NowMs();
  bool stop = false;
  while (!stop) {
    if (NowMs() - lastRound >= rescanMs) {
      // HylaFAX's jobs listed once for all; a directory with nothing new is left alone.
      backend.BeginRound();
      for (Dir& d : dirs) {
        if (!d.present) continue;
        if (!dosfs::DirectoryExists(d.path)) {
          gone(d);
          continue;
        }
        if (faxserver::TakeWorkSignal(d.path) || needsPass(d)) pass(d);
      }
      lastRound = NowMs();
    }
    const bool polling = needsPoll();
    if (polling && NowMs() - lastPoll >= pollMs) {
      backend.BeginRound();
      for (std::size_t i = 0; i < dirs.size(); ++i) {
        Dir& d = dirs[i];
        if (!d.present && !d.unusable && arrive(d)) {
          Log(d.name + ": the user directory is there, served");
          serve(i);
          faxserver::TakeWorkSignal(d.path);
          pass(d);
        } else if (d.present && d.polled && faxserver::TakeWorkSignal(d.path)) {
          pass(d);
        }
      }
      lastPoll = NowMs();
    }
    long long wait = rescanMs - (NowMs() - lastRound);
    if (needsPoll()) wait = std::min<long long>(wait, pollMs - (NowMs() - lastPoll));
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
      std::vector<bool> touched(dirs.size(), false), lost(dirs.size(), false);
      for (;;) {
        const ssize_t n = read(ifd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          const auto it = watches.find(e->wd);
          if (it != watches.end()) {
            if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
              lost[it->second] = true;  // deleted, moved away or unmounted
            } else if (e->len > 0 && strcasecmp(e->name, "norvoq.wrk") == 0) {
              touched[it->second] = true;
            }
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
      backend.BeginRound();
      for (std::size_t i = 0; i < dirs.size() && !stop; ++i) {
        if (lost[i] && dirs[i].present) {
          gone(dirs[i]);
          continue;
        }
        // The pass's own "idle" write is an event too; only "work" starts a pass.
        if (touched[i] && dirs[i].present && faxserver::TakeWorkSignal(dirs[i].path)) {
          pass(dirs[i]);
        }
      }
    }
  }
  Log("stopped");
  return 0;
}

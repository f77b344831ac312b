// HylaFAX in a spool of its own for the gateway's tests and benchmark: the scheduler
// (faxq) and the client server (hfaxd on a free loopback port), stopped by pid; helpers that
// read HylaFAX's job records and write the client's files.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/queue/formats.h"
#include "tools/gateway/hylafax.h"

namespace gateway::testing {

namespace fs = std::filesystem;
using Record = std::map<std::string, std::string>;

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A queue line as the client writes it: 30 characters, or the whole entry when longer.
inline std::string L(const std::string& entry) {
  return entry.size() >= 30 ? entry : norvo::FormatQueueLine(entry);
}

inline std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// A loopback port free at the moment, for sockets of `type` (SOCK_STREAM, SOCK_DGRAM).
inline int FreePort(int type = SOCK_STREAM) {
  const int s = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Whether a TCP port can be bound on every address at the moment (no listener, no
// connection lingering on it).
inline bool Bindable(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// A port for hfaxd: free, and the port below it free too, which hfaxd binds for the data
// connections of its active mode. `candidate` proposes ports (a free one by default).
template <class Candidate>
int HfaxdPort(Candidate candidate) {
  int port = candidate();
  for (int tries = 0; tries < 200; ++tries, port = candidate()) {
    if (port > 1024 && Bindable(port) && Bindable(port - 1)) return port;
  }
  return port;
}
inline int HfaxdPort() {
  return HfaxdPort([] { return FreePort(); });
}

// The processor time a running process has taken in user and system mode, in clock ticks
// (-1 when it cannot be read).
inline long CpuTicks(pid_t pid) {
  const std::string all = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  // The command name is in parentheses and may hold blanks: count from the last ")".
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::vector<std::string> f;
  for (std::string x; rest >> x;) f.push_back(x);
  return f.size() > 12 ? std::atol(f[11].c_str()) + std::atol(f[12].c_str()) : -1;
}

inline bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

inline pid_t Start(const std::vector<std::string>& args, const std::string& logFile) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// HylaFAX in a spool of its own.
class HylaFax {
 public:
  static constexpr const char* kPrograms[] = {"/usr/sbin/faxq", "/usr/sbin/hfaxd",
                                              "/usr/bin/sendfax", "/usr/bin/faxrm",
                                              "/usr/sbin/textfmt", "/usr/bin/faxcover"};
  // The first of kPrograms that cannot be run, as a line naming its packages; empty when
  // all can.
  static std::string Missing() {
    for (const char* p : kPrograms) {
      if (access(p, X_OK) != 0) {
        return std::string(p) + " is missing (Debian packages hylafax-server, hylafax-client)";
      }
    }
    return "";
  }
  bool Up(std::string& why) {
    why = Missing();
    if (!why.empty()) return false;
    char tmpl[] = "/tmp/norvo-hylafax-XXXXXX";
    spool = mkdtemp(tmpl);
    std::string out;
    // The spool's folders, HylaFAX's scripts and configuration, and hfaxd open to
    // loopback without a password.
    const std::string script =
        "set -e; cd \"$0\"\n"
        "for d in archive client config dev docq doneq info log pollq recvq sendq status tmp; do\n"
        "  mkdir -p $d\n"
        "done\n"
        "chmod 1777 tmp\n"
        "cp -a /var/spool/hylafax/bin bin\n"
        "mkdir -p etc; cp /etc/hylafax/* etc/ 2>/dev/null || true\n"
        "printf 'localhost:21::\\n127.0.0.1:21::\\n' > etc/hosts.hfaxd\n"
        "chmod 600 etc/hosts.hfaxd\n"
        "if [ \"$(id -u)\" = 0 ]; then chown -R uucp:uucp .; fi\n";
    if (RunProgram({"sh", "-c", script, spool}, out) != 0) {
      why = "cannot make the spool: " + out;
      return false;
    }
    port = HfaxdPort();
    faxq = Start({"/usr/sbin/faxq", "-q", spool, "-D"}, Logs() + ".faxq.log");
    hfaxd = Start({"/usr/sbin/hfaxd", "-q", spool, "-i", std::to_string(port), "-d"},
                  Logs() + ".hfaxd.log");
    for (int i = 0; i < 200 && !Accepts(port); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!Accepts(port)) {
      why = "hfaxd does not answer on port " + std::to_string(port);
      return false;
    }
    return true;
  }
  ~HylaFax() {
    for (pid_t p : {hfaxd, faxq}) {
      if (p > 0) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
      }
    }
    if (!spool.empty()) {
      std::error_code ec;
      fs::remove_all(spool, ec);
      fs::remove(Logs() + ".faxq.log", ec);
      fs::remove(Logs() + ".hfaxd.log", ec);
    }
  }
  std::string Name() const { return fs::path(spool).filename().string(); }
  // Where the daemons' logs go: beside the spool, named after it.
  std::string Logs() const { return fs::path(spool).parent_path().string() + "/" + Name(); }
  std::string Address() const { return "localhost:" + std::to_string(port); }

  // HylaFAX's record of a job, from the send queue or the done queue.
  Record Job(const std::string& id) const {
    Record r;
    for (const char* q : {"/sendq/q", "/doneq/q"}) {
      std::ifstream in(spool + q + id);
      std::string line;
      while (std::getline(in, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Documents are several lines of one kind: keep them all.
        const std::string key = line.substr(0, colon);
        if (r.count(key) && (key[0] == '!' || key == "postscript" || key == "pdf" ||
                             key == "tiff")) {
          r[key] += "\n" + line.substr(colon + 1);
        } else {
          r[key] = line.substr(colon + 1);
        }
      }
      if (!r.empty()) break;
    }
    return r;
  }
  // Every job whose tag names this job file (its path, then a blank and the job file's
  // key), in either queue.
  std::vector<Record> Tagged(const std::string& jobFile) const {
    std::vector<Record> out;
    for (const char* q : {"/sendq", "/doneq"}) {
      for (const auto& e : fs::directory_iterator(spool + q)) {
        const std::string name = e.path().filename().string();
        if (name.size() < 2 || name[0] != 'q') continue;
        const Record r = Job(name.substr(1));
        if (!r.count("jobtag")) continue;
        const std::string& tag = r.at("jobtag");
        if (tag == jobFile || tag.rfind(jobFile + " ", 0) == 0) out.push_back(r);
      }
    }
    return out;
  }

  // Puts a job's record into the state faxq leaves it in after a call (without a modem no
  // call is made): `set` replaces those lines of sendq/q<id>; `done` moves the record to
  // doneq, as faxq does with a job that ended. The job must be one faxq leaves alone for the
  // time being (sent later, "P"), so that faxq does not write the record meanwhile. hfaxd
  // lists what the record says.
  bool Change(const std::string& id, const std::map<std::string, std::string>& set,
              bool done = false) const {
    const std::string from = spool + "/sendq/q" + id;
    std::ifstream in(from);
    if (!in) return false;
    std::string out, line;
    std::map<std::string, std::string> left = set;
    while (std::getline(in, line)) {
      const std::string key = line.substr(0, line.find(':'));
      const auto it = left.find(key);
      if (it != left.end()) {
        line = key + ":" + it->second;
        left.erase(it);
      }
      out += line + "\n";
    }
    for (const auto& [k, v] : left) out += k + ":" + v + "\n";
    struct stat st {};
    stat(from.c_str(), &st);
    const std::string to = spool + (done ? "/doneq/q" : "/sendq/q") + id;
    const std::string scratch = to + ".new";
    WriteAll(scratch, out);
    if (chown(scratch.c_str(), st.st_uid, st.st_gid) != 0 ||
        chmod(scratch.c_str(), st.st_mode & 07777) != 0) {
      return false;
    }
    if (rename(scratch.c_str(), to.c_str()) != 0) return false;
    if (done) unlink(from.c_str());
    return true;
  }

  std::string spool;
  int port = 0;
  pid_t faxq = -1, hfaxd = -1;
};

// The job file the client writes, with the keys a test wants changed.
inline std::string JobFile(const std::string& dir, int n, const std::map<std::string, std::string>& set,
                    const std::vector<std::string>& drop = {}) {
  std::vector<std::pair<std::string, std::string>> lines = {
      {"#RECIP_NAME", "Ann Smith"},
      {"#RECIP_COMP", "Acme Ltd"},
      {"#RECIP_INFO", "x"},
      {"#FAX", "5550100"},
      {"#ORIGINAL", "C:\\LETTER.TXT"},
      {"#COPY", dir + "/FD" + std::to_string(n) + ".CPY"},
      {"#MAIL", "NO"},
      {"#SENDER", "Joe Sender"},
      {"#ADDRESS1", "1 Main Street"},
      {"#ADDRESS2", "Springfield"},
      {"#ADDRESS3", ""},
      {"#SUBMIT", "01-Mar-2026 09:00"},
      {"#REF", "Order 42"},
      {"#AFTER", ""},
      {"#FINE", "N"},
      {"#CP", "N"},
      {"#INTERVAL", "0 00:15:00"},
      {"#ATTEMPT", " 2"},
      {"#COMMENT2", "First comment"},
      {"#COMMENT5", "Fourth comment"},
      {"#OPSYS", "MS-DOS"},
  };
  std::string out;
  for (auto& [k, v] : lines) {
    if (std::find(drop.begin(), drop.end(), k) != drop.end()) continue;
    const auto it = set.find(k);
    out += k + " " + (it == set.end() ? v : it->second) + "\r\n";
  }
  return out + "\x1a\r\n";
}

}  // namespace gateway::testing

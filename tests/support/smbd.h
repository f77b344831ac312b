// A private Samba file server for tests: smbd with a configuration of its own, on a free
// loopback port, with its own state folders under one scratch folder, one share ("fax") and a
// user made with smbpasswd (the Unix user the tests run as, so needs root). Started once per
// test program (SharedSmbServer), stopped by its pid.
//
//   norvo_test::SmbServer& smb = norvo_test::SharedSmbServer();   // after NORVO_REQUIRE...
//   smb.Url()        "smb://127.0.0.1:PORT/fax"
//   smb.Share()      the share's folder on this machine
//   smb.AuthFile()   an smbclient authentication file for the user (mode 0600)
//   smb.Restart()    kills smbd and starts it again on the same port
//   smb.Counters()   the server's request counters (smbstatus -P)
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/require.h"

namespace norvo_test {

// What the SMB tests need of the machine: smbd, smbpasswd, smbstatus and root.
#define NORVO_REQUIRE_SMBD()                                                     \
  do {                                                                          \
    NORVO_REQUIRE_ROOT("a private smbd");                                       \
    NORVO_REQUIRE(!::norvo_test::FindSbin("smbd").empty(), "smbd is not installed"); \
    NORVO_REQUIRE(!::norvo_test::FindSbin("smbpasswd").empty(),                 \
                  "smbpasswd is not installed");                                \
  } while (0)

// A program on PATH or in the system folders of Samba's daemons.
inline std::string FindSbin(const std::string& name) {
  const std::string onPath = FindProgram(name);
  if (!onPath.empty()) return onPath;
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/local/sbin/"}) {
    const std::string p = std::string(dir) + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

class SmbServer {
 public:
  SmbServer() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/norvo-smbd-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("no scratch folder for smbd");
    root_ = tmpl;
    for (const char* sub : {"lock", "state", "cache", "pid", "private", "log", "share", "ncalrpc"}) {
      ::mkdir((root_ + "/" + sub).c_str(), 0755);
    }
    ::chmod(root_.c_str(), 0755);  // the guest (nobody) reaches the share through it
    ::chmod((root_ + "/share").c_str(), 0777);
    const passwd* pw = getpwuid(geteuid());
    user_ = pw != nullptr ? pw->pw_name : "root";
    password_ = "pw" + std::to_string(getpid());
    port_ = FreePort();
    WriteConfig();
    const std::string add = "printf '%s\\n%s\\n' '" + password_ + "' '" + password_ + "' | '" +
                            FindSbin("smbpasswd") + "' -c '" + Config() + "' -a -s '" + user_ +
                            "' >/dev/null 2>&1";
    if (std::system(add.c_str()) != 0) throw std::runtime_error("smbpasswd failed");
    {
      std::ofstream auth(AuthFile());
      auth << "username = " << user_ << "\npassword = " << password_ << "\n";
    }
    ::chmod(AuthFile().c_str(), 0600);
    Start();
  }
  ~SmbServer() {
    Stop();
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  SmbServer(const SmbServer&) = delete;
  SmbServer& operator=(const SmbServer&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "smb://127.0.0.1:" + std::to_string(port_) + "/fax"; }
  std::string Share() const { return root_ + "/share"; }
  std::string AuthFile() const { return root_ + "/auth"; }
  std::string Config() const { return root_ + "/smb.conf"; }
  const std::string& User() const { return user_; }
  pid_t Pid() const { return pid_; }

  // Kills smbd (as a crash would) and starts it again on the same port.
  void Restart() {
    Stop(SIGKILL);
    Start();
  }

  // The server's per-operation counters ("smb2_create_count" ...), from smbstatus -P.
  std::map<std::string, long> Counters() const {
    std::map<std::string, long> out;
    const std::string cmd = "'" + FindSbin("smbstatus") + "' -s '" + Config() + "' -P 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
      std::string s(line);
      const std::size_t colon = s.find(':');
      if (colon == std::string::npos) continue;
      std::string key = s.substr(0, colon);
      if (key.size() < 6 || key.compare(key.size() - 6, 6, "_count") != 0) continue;
      out[key] = std::atol(s.c_str() + colon + 1);
    }
    pclose(p);
    return out;
  }

 private:
  static int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("no free port");
    }
    const int port = ntohs(a.sin_port);
    ::close(s);
    return port;
  }

  void WriteConfig() const {
    std::ofstream c(Config());
    const std::string& S = root_;
    c << "[global]\n"
      << "  smb ports = " << port_ << "\n"
      << "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
      << "  server role = standalone server\n"
      << "  lock directory = " << S << "/lock\n  state directory = " << S << "/state\n"
      << "  cache directory = " << S << "/cache\n  pid directory = " << S << "/pid\n"
      << "  private dir = " << S << "/private\n  ncalrpc dir = " << S << "/ncalrpc\n"
      << "  log file = " << S << "/log/%m.log\n  max log size = 1000\n"
      << "  disable netbios = yes\n  load printers = no\n  printing = bsd\n"
      << "  printcap name = /dev/null\n  disable spoolss = yes\n"
      << "  smbd profiling level = count\n  map to guest = bad user\n"
      << "  map readonly = yes\n  store dos attributes = no\n"
      << "[fax]\n  path = " << S << "/share\n  read only = no\n"
      << "[guest]\n  path = " << S << "/share\n  read only = no\n  guest ok = yes\n";
  }

  bool Answers() const {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
  }

  void Start() {
    const std::string smbd = FindSbin("smbd");
    const std::string conf = Config();
    const std::string log = root_ + "/log/smbd.out";
    pid_ = fork();
    if (pid_ == 0) {
      setsid();  // its own session: a test's terminal signals do not reach it
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // and a test program that dies takes it along
      std::freopen(log.c_str(), "a", stdout);
      std::freopen(log.c_str(), "a", stderr);
      execl(smbd.c_str(), smbd.c_str(), "-s", conf.c_str(), "--foreground", "--no-process-group",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (Answers()) return;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("smbd did not start; see " + log);
  }

  // Stops smbd by its pid and waits for it; the processes it forked for connections end with
  // it (they are in its session, killed with it).
  void Stop(int sig = SIGTERM) {
    if (pid_ <= 0) return;
    ::kill(-pid_, sig);
    ::kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Connection processes notice their parent's end; wait until the port is free again.
    for (int i = 0; i < 200 && Answers(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    pid_ = -1;
  }

  std::string root_;
  std::string user_;
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The one server of a test program, started at first use and stopped at the program's end.
inline SmbServer& SharedSmbServer() {
  static SmbServer server;
  return server;
}

}  // namespace norvo_test

// The tmux harness. tmux is run directly (fork and exec); the program under test runs under
// "sh -c" only to report its exit status, with the program and its arguments passed as
// positional parameters, so nothing in a test's texts is ever interpreted by a shell.
#include "tests/e2e/tmux.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

namespace e2e {

namespace {

// Runs a program with arguments; returns its standard output, sets `status` to its exit
// status (-1 when it could not run).
std::string Run(const std::vector<std::string>& argv, int* status = nullptr) {
  int out[2];
  if (::pipe(out) != 0) {
    if (status) *status = -1;
    return {};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(devnull, STDERR_FILENO);
    }
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  if (pid > 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int st = -1;
  if (pid > 0) {
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
  if (status) *status = (pid > 0 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
  return text;
}

std::string UniqueName() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  return "norvo-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(rd() % 1000000);
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

constexpr const char* kExitMark = "[program exit ";

std::string Hex(unsigned char b) {
  static const char* digits = "0123456789abcdef";
  return std::string{digits[b >> 4], digits[b & 15]};
}

}  // namespace

std::string ProgramPath(const std::string& name) {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return name;
  std::string self(buf, static_cast<std::size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + name;
}

TmuxSession::TmuxSession(const TmuxOptions& options)
    : socket_(UniqueName()), session_("t") {
  // A private configuration: no status line (the pane is the whole window) and a pane that
  // stays after the program ends, so its last output and exit status can be read.
  const std::string conf = "/tmp/" + socket_ + ".conf";
  {
    std::ofstream f(conf);
    f << "set -g status off\n"
         "set -g remain-on-exit on\n"
         "set -g default-terminal screen\n"
         "set -g escape-time 0\n";
  }
  std::vector<std::string> args = {"tmux", "-L", socket_, "-f", conf, "new-session", "-d",
                                   "-s", session_, "-x", std::to_string(options.cols), "-y",
                                   std::to_string(options.rows)};
  if (!options.cwd.empty()) {
    args.push_back("-c");
    args.push_back(options.cwd);
  }
  for (const auto& [name, value] : options.env) {
    args.push_back("-e");
    args.push_back(name + "=" + value);
  }
  // A small shell runs the program and then prints its exit status into the pane (tmux does
  // not always collect the status itself). The program and its arguments reach the shell as
  // positional parameters, never as command text.
  args.push_back("--");
  args.push_back("sh");
  args.push_back("-c");
  args.push_back(std::string("\"$0\" \"$@\"; echo \"") + kExitMark + "$?]\"");
  args.push_back(options.program);
  for (const auto& a : options.args) args.push_back(a);
  int status = -1;
  Run(args, &status);
  std::remove(conf.c_str());
  started_ = status == 0;
  if (started_) Resize(options.cols, options.rows);
}

TmuxSession::~TmuxSession() { Tmux({"kill-server"}); }

std::string TmuxSession::Tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"tmux", "-L", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

void TmuxSession::Send(const std::string& keyNames) {
  std::vector<std::string> args = {"send-keys", "-t", session_};
  std::size_t pos = 0;
  while (pos < keyNames.size()) {
    while (pos < keyNames.size() && keyNames[pos] == ' ') ++pos;
    if (pos >= keyNames.size()) break;
    std::size_t end = keyNames.find(' ', pos);
    if (end == std::string::npos) end = keyNames.size();
    args.push_back(keyNames.substr(pos, end - pos));
    pos = end;
  }
  Tmux(args);
}

void TmuxSession::Type(const std::string& text) {
  // Every byte as a hex key (send-keys -H): tmux then reads nothing of the text itself, so a
  // text that begins with "-" is no option and one that ends in ";" no command separator
  // (both are taken apart by tmux even after "-l" or "--").
  if (text.empty()) return;
  std::vector<std::string> args = {"send-keys", "-t", session_, "-H"};
  for (unsigned char b : text) args.push_back(Hex(b));
  Tmux(args);
}

namespace {
// An SGR mouse report (the form the program asks the terminal for) as send-keys -H bytes.
std::vector<std::string> MouseBytes(int button, int row, int col, bool press) {
  std::string report = "\033[<" + std::to_string(button) + ";" + std::to_string(col + 1) + ";" +
                       std::to_string(row + 1) + (press ? "M" : "m");
  std::vector<std::string> hex;
  for (unsigned char b : report) hex.push_back(Hex(b));
  return hex;
}
}  // namespace

void TmuxSession::Click(int row, int col) {
  for (bool press : {true, false}) {
    std::vector<std::string> args = {"send-keys", "-t", session_, "-H"};
    for (auto& h : MouseBytes(0, row, col, press)) args.push_back(h);
    Tmux(args);
  }
}

void TmuxSession::DoubleClick(int row, int col) {
  Click(row, col);
  Click(row, col);
}

void TmuxSession::Wheel(int row, int col, bool wheelDown) {
  std::vector<std::string> args = {"send-keys", "-t", session_, "-H"};
  for (auto& h : MouseBytes(wheelDown ? 65 : 64, row, col, true)) args.push_back(h);
  Tmux(args);
}

std::string TmuxSession::Capture() const {
  return Tmux({"capture-pane", "-p", "-J", "-t", session_});
}

std::string TmuxSession::CaptureStyled() const {
  return Tmux({"capture-pane", "-p", "-e", "-J", "-t", session_});
}

std::string TmuxSession::CaptureWithHistory() const {
  return Tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", session_});
}

bool TmuxSession::WaitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (CaptureWithHistory().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool TmuxSession::WaitGone(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Capture().find(text) == std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool TmuxSession::Running() const {
  if (ExitStatus() >= 0) return false;
  return Trim(Tmux({"display-message", "-p", "-t", session_, "#{pane_dead}"})) == "0";
}

bool TmuxSession::WaitExit(std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (ExitStatus() >= 0) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int TmuxSession::ExitStatus() const {
  const std::string text = CaptureWithHistory();
  const auto at = text.rfind(kExitMark);
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + std::strlen(kExitMark));
}

void TmuxSession::Resize(int cols, int rows) {
  Tmux({"resize-window", "-t", session_, "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

void TypeRecipient(TmuxSession& t, const std::string& nickname, const std::string& name,
                   const std::string& company, const std::string& fax) {
  t.Type(nickname);
  t.Send("Enter");
  t.Type(name);
  t.Send("Enter");
  t.Type(company);
  t.Send("Enter Enter");
  t.Type(fax);
  t.Send("Enter Enter");
}

}  // namespace e2e

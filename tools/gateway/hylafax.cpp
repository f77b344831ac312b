#include "tools/gateway/hylafax.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "client/shell/text.h"
#include "platform/dosfs/dosfs.h"

extern char** environ;

namespace gateway {

namespace {

using faxserver::Decision;
using faxserver::Job;

// Bounds one wait for input, not a whole exchange: a listing that keeps arriving may take longer
// in all.
constexpr int kTimeoutMs = 15000;

// --- a line-oriented connection ----------------------------------------------------------

class Connection {
 public:
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  bool Open(const std::string& host, int port, std::string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) {
      error = "cannot resolve " + host;
      return false;
    }
    for (addrinfo* a = res; a; a = a->ai_next) {
      fd_ = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd_ < 0) continue;
      if (connect(fd_, a->ai_addr, a->ai_addrlen) == 0) {
        // Commands are short lines, each waiting for its answer: no waiting for more to send.
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        break;
      }
      close(fd_);
      fd_ = -1;
    }
    freeaddrinfo(res);
    if (fd_ < 0) error = "cannot connect to " + host + ":" + std::to_string(port);
    return fd_ >= 0;
  }
  bool Send(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads until the peer closes (data connections).
  bool ReadAll(std::string& out) {
    char buf[65536];
    for (;;) {
      if (!Wait()) return false;
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // One reply: its code, and the text of its last line.
  int Reply(std::string& text) {
    for (;;) {
      std::string line;
      if (!Line(line)) return -1;
      if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
          line[3] == ' ') {
        text = line.substr(4);
        return std::atoi(line.substr(0, 3).c_str());
      }
    }
  }

 private:
  bool Wait() {
    pollfd p{fd_, POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, kTimeoutMs)) < 0 && errno == EINTR) {
    }
    // A hang-up also counts as ready; the recv that follows then reports the end.
    return r > 0;
  }
  bool Line(std::string& line) {
    for (;;) {
      // One recv may bring several lines, or half of one. What follows the line feed stays in buf_
      // for the next call, and an unfinished last line is dropped when the peer closes.
      const std::size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        line = buf_.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        buf_.erase(0, nl + 1);
        return true;
      }
      char b[4096];
      if (!Wait()) return false;
      const ssize_t n = recv(fd_, b, sizeof b, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }
  int fd_ = -1;
  std::string buf_;
};

std::string LoginName() {
  if (const passwd* pw = getpwuid(geteuid())) return pw->pw_name;
  return "fax";
}

// Splits into at most `fields` parts, and the last part keeps any further tabs: "a, tab, b, tab,
// c" split in 2 gives "a" and the rest as one. List depends on this for the status text, which
// comes last. Too few tabs give fewer parts.
std::vector<std::string> SplitTabs(const std::string& line, std::size_t fields) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (out.size() + 1 < fields) {
    const std::size_t tab = line.find('\t', at);
    if (tab == std::string::npos) break;
    out.push_back(line.substr(at, tab - at));
    at = tab + 1;
  }
  out.push_back(line.substr(at));
  return out;
}

int ToInt(const std::string& s) { return std::atoi(norvo::Trim(s).c_str()); }

std::string Upper(std::string s) { return norvo::UpperAscii(s); }

bool HostPathOf(const std::string& dosPath, std::string& host) {
  return dosfs::ResolvePath(dosPath, host) == 0;
}

// Returns 0 or the DOS error, which Submit needs to tell a file in use from one it cannot read.
int ReadDos(const std::string& path, std::string& bytes) {
  dosfs::File f;
  if (const int err = f.OpenBinary(path, dosfs::Access::Read); err != 0) return err;
  const std::int64_t size = f.Size();
  if (size < 0) return dosfs::kErrDeviceIo;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  if (const int err = f.Read(bytes.data(), bytes.size(), got); err != 0) return err;
  bytes.resize(got);
  return f.Close();
}

// A final outcome: the job is settled under the letter E, with the reason in its status line. Use
// it just for trouble that another pass would not cure.
Decision Failed(const std::string& why) {
  Decision d;
  const std::string stamp = faxserver::NowText();
  d.kind = Decision::kSettle;
  d.letter = 'E';
  d.count = Decision::kFailed;
  d.lines = {"#PROCESS " + stamp, "#STATUS Failed: " + why, "#COMPLETE " + stamp};
  d.log = "failed: " + why;
  return d;
}

Decision Deleted(bool hasFile, const std::string& what) {
  Decision d;
  d.kind = Decision::kSettle;
  d.letter = 'D';
  d.count = Decision::kDeleted;
  // Without a job file there is nowhere to add lines, so the decision carries just its log text.
  if (hasFile) d.lines = {"#STATUS Deleted", "#COMPLETE " + faxserver::NowText()};
  d.log = what;
  return d;
}

}  // namespace

// --- hfaxd ----------------------------------------------------------------------------------

bool Hfaxd::List(std::vector<HylafaxJob>& jobs, std::string& error) {
  jobs.clear();
  Connection c;
  if (!c.Open(options_.host, options_.port, error)) return false;
  std::string text;
  if (c.Reply(text) != 220) {
    error = "hfaxd did not greet: " + text;
    return false;
  }
  const std::string user = options_.user.empty() ? LoginName() : options_.user;
  c.Send("USER " + user + "\r\n");
  int code = c.Reply(text);
  if (code == 331) {  // a password is asked for
    if (options_.password.empty()) {
      error = "hfaxd asks for the password of the user " + user + ", and none was given";
      return false;
    }
    c.Send("PASS " + options_.password + "\r\n");
    code = c.Reply(text);
  }
  if (code != 230) {
    error = "hfaxd refused the user " + user + ": " + text;
    return false;
  }
  c.Send("JOBFMT \"%j\t%a\t%t\t%u\t%d\t%x\t%P\t%W\t%o\t%J\t%s\"\r\n");
  if (c.Reply(text) != 200) {
    error = "hfaxd refused the job format: " + text;
    return false;
  }
  for (const char* queue : {"sendq", "doneq"}) {
    c.Send("PASV\r\n");
    if (c.Reply(text) != 227) {
      error = "hfaxd refused passive mode: " + text;
      return false;
    }
    const std::size_t open = text.find('('), close = text.find(')');
    unsigned h1, h2, h3, h4, p1, p2;
    if (open == std::string::npos || close == std::string::npos ||
        std::sscanf(text.c_str() + open + 1, "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) !=
            6) {
      error = "hfaxd gave no data port: " + text;
      return false;
    }
    Connection data;
    if (!data.Open(std::to_string(h1) + "." + std::to_string(h2) + "." + std::to_string(h3) +
                       "." + std::to_string(h4),
                   static_cast<int>(p1 * 256 + p2), error)) {
      return false;
    }
    c.Send(std::string("LIST ") + queue + "\r\n");
    code = c.Reply(text);
    if (code != 150 && code != 125) {
      error = std::string("hfaxd refused to list ") + queue + ": " + text;
      return false;
    }
    std::string listing;
    if (!data.ReadAll(listing) || c.Reply(text) != 226) {
      error = std::string("listing ") + queue + " failed: " + text;
      return false;
    }
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto f = SplitTabs(line, 11);
      if (f.size() != 11 || norvo::Trim(f[0]).empty()) continue;
      HylafaxJob j;
      j.id = norvo::Trim(f[0]);
      j.state = f[1].empty() ? '?' : f[1][0];
      j.tries = ToInt(f[2]);
      j.maxTries = ToInt(f[3]);
      j.dials = ToInt(f[4]);
      j.maxDials = ToInt(f[5]);
      const std::string pages = norvo::Trim(f[6]);  // "sent:total"
      j.pagesSent = ToInt(pages.substr(0, pages.find(':')));
      j.pagesTotal = pages.find(':') == std::string::npos ? 0 : ToInt(pages.substr(pages.find(':') + 1));
      j.commId = norvo::Trim(f[7]);
      j.owner = norvo::Trim(f[8]);
      j.tag = f[9];
      j.status = norvo::Trim(f[10]);
      jobs.push_back(j);
    }
  }
  c.Send("QUIT\r\n");
  return true;
}

// --- programs -------------------------------------------------------------------------------

int RunProgram(const std::vector<std::string>& args, std::string& output,
               const std::vector<std::string>& env, int timeoutMs) {
  output.clear();
  int pipeFd[2];
  if (pipe2(pipeFd, O_CLOEXEC) != 0) return -1;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The environment, with `env` in place of variables of the same names.
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    const std::string name = var.substr(0, var.find('=') + 1);
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& x) {
      return x.compare(0, name.size(), name) == 0;
    });
    if (!replaced) envStore.push_back(var);
  }
  for (const auto& e : env) envStore.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFd[0]);
    close(pipeFd[1]);
    return -1;
  }
  if (pid == 0) {
    // The program dies with the gateway, so no submission outlives a killed gateway.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // A session of its own: what it starts can be stopped with it, and no controlling
    // terminal: a HylaFAX client that asks for a password reads it from its standard input,
    // and never waits for someone to type it.
    setsid();
    dup2(pipeFd[1], 1);
    dup2(pipeFd[1], 2);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(pipeFd[1]);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  char buf[4096];
  for (;;) {
    int wait = -1;
    if (timeoutMs > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timedOut = true;
        break;
      }
      wait = static_cast<int>(left);
    }
    pollfd p{pipeFd[0], POLLIN, 0};
    const int r = poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) continue;  // the deadline, looked at above
    const ssize_t n = read(pipeFd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<std::size_t>(n));
  }
  if (timedOut) {
    kill(-pid, SIGKILL);  // its session: the program and all it started
    kill(pid, SIGKILL);
  }
  close(pipeFd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    output += (output.empty() || output.back() == '\n' ? "" : "\n") + std::string(argv[0]) +
              " did not end within " + std::to_string((timeoutMs + 999) / 1000) +
              " s and was stopped";
    return kTimedOut;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The cover page's fields, shared by sendfax's and faxcover's options: in ISO 8859-1, as
// HylaFAX's cover page template prints them and its job file keeps them.
struct CoverFields {
  std::string to, sender, from, company, ref, comments;
};

CoverFields CoverOf(const Job& job) {
  CoverFields c;
  c.to = Latin1Of(norvo::Trim(job.fields.recipName));
  c.sender = Latin1Of(job.Last("#SENDER"));
  for (const char* k : {"#ADDRESS1", "#ADDRESS2", "#ADDRESS3"}) {
    const std::string line = job.Last(k);
    if (line.empty()) continue;
    if (!c.from.empty()) c.from += ", ";
    c.from += Latin1Of(line);
  }
  c.company = Latin1Of(norvo::Trim(job.fields.recipComp));
  c.ref = Latin1Of(norvo::Trim(job.fields.ref));
  for (int k = 2; k <= 8; ++k) {
    const std::string line = job.Last("#COMMENT" + std::to_string(k));
    if (line.empty()) continue;
    if (!c.comments.empty()) c.comments += "\n";
    c.comments += Latin1Of(line);
  }
  return c;
}

}  // namespace

std::vector<std::string> FaxcoverArguments(const Job& job, const std::string& user) {
  const CoverFields c = CoverOf(job);
  std::vector<std::string> a = {"faxcover", "-f", c.sender.empty() ? user : c.sender, "-n",
                                norvo::Trim(job.fields.fax)};
  if (!c.to.empty()) a.insert(a.end(), {"-t", c.to});
  if (!c.company.empty()) a.insert(a.end(), {"-x", c.company});
  if (!c.ref.empty()) a.insert(a.end(), {"-r", c.ref});
  if (!c.comments.empty()) a.insert(a.end(), {"-c", c.comments});
  if (!c.from.empty()) a.insert(a.end(), {"-L", c.from});
  return a;
}

long RetrySeconds(long minutes) {
  if (minutes <= 0) return 0;
  return std::min(minutes * 60, 59L * 60 + 59);
}

std::string DestinationName(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '@') {
      out += name[i];
      continue;
    }
    if (!out.empty() && out.back() != ' ') out += ' ';
    out += "at";
    if (i + 1 < name.size() && name[i + 1] != ' ') out += ' ';
  }
  return norvo::Trim(out);
}

namespace {

// The longest kill time hfaxd holds (days, hours and minutes of two digits each).
constexpr long kLongestKillMinutes = (99L * 24 + 23) * 60 + 59;

// A text for one of the job's parameters in hfaxd's protocol: sendfax quotes it, and a text
// that ends in a quote mark or a backslash comes out unquoted and is refused ("unmatched
// quote mark"); a blank after it keeps the quote closed.
std::string ParameterText(const std::string& text) {
  if (!text.empty() && (text.back() == '"' || text.back() == '\\')) return text + " ";
  return text;
}

}  // namespace

std::vector<std::string> SendfaxArguments(const Job& job, const std::string& tag,
                                          const HylafaxOptions& o, bool coverMade,
                                          const std::string& owner) {
  const norvo::JobFields& f = job.fields;
  std::vector<std::string> a = {o.sendfax, "-h", o.host + ":" + std::to_string(o.port), "-i",
                                tag};
  const std::string user = !owner.empty() ? owner : o.user.empty() ? LoginName() : o.user;
  a.insert(a.end(), {"-o", user});
  // Resolution.
  a.push_back(job.Last("#FINE") == "Y" ? "-m" : "-l");
  // Tries: the job's retries plus the first try, counted as calls made (-T) as well as calls
  // in which the fax protocol began (-t): a busy line is a try used up, as for the client.
  const int retries = std::max<int>(0, norvo::LeadingNumber16(f.attempt));
  const std::string tries = std::to_string(retries + 1);
  a.insert(a.end(), {"-t", tries, "-T", tries});
  const long interval = faxserver::IntervalMinutes(f.interval);
  if (const long retry = RetrySeconds(interval); retry > 0) {
    a.insert(a.end(), {"-I", std::to_string(retry)});
  }
  // Schedule.
  const dosfs::DateTime t = dosfs::Now();
  const norvo::JobTime today{t.year, t.month, t.day, t.hour, t.minute};
  long delay = 0;
  if (const auto after = faxserver::ParseScheduleTime(f.after, today)) {
    const faxserver::Seconds ahead = *after - faxserver::NowSeconds();
    if (ahead > 0) delay = static_cast<long>((ahead + 59) / 60);
  }
  if (delay > 0) a.insert(a.end(), {"-a", "now + " + std::to_string(delay) + " minutes"});
  // Kill time, counted from the time to send: every try with the interval HylaFAX keeps, and
  // three hours; at most what hfaxd holds (99 days, 23:59).
  const long retryMinutes = (RetrySeconds(interval) + 59) / 60;
  long kill = o.killMinutes > 0 ? o.killMinutes
                                : (retries + 1L) * std::max(retryMinutes, 5L) + 180;
  kill = std::min(kill, kLongestKillMinutes);
  a.insert(a.end(), {"-k", "now + " + std::to_string(kill) + " minutes"});
  // Notification.
  const std::string mail = Upper(norvo::Trim(f.mail));
  if (mail == "YES") {
    a.insert(a.end(), {"-D", "-R"});
  } else if (mail == "SUCCESS") {
    a.push_back("-D");
  } else if (mail == "NO") {
    a.push_back("-N");
  }  // FAILURE (and none given): HylaFAX's default, mail only about problems
  // The reference: the job's "regarding", on the cover page when there is one.
  const CoverFields c = CoverOf(job);
  if (!c.ref.empty()) a.insert(a.end(), {"-r", ParameterText(c.ref)});
  // Cover page.
  const bool cover = job.Last("#CP") == "Y" && !coverMade;
  if (cover) {
    if (!c.sender.empty()) a.insert(a.end(), {"-f", c.sender + " <" + user + ">"});
    if (!c.from.empty()) a.insert(a.end(), {"-Y", c.from});
    if (!c.company.empty()) a.insert(a.end(), {"-x", c.company});
    if (!c.comments.empty()) a.insert(a.end(), {"-c", c.comments});
  } else {
    a.push_back("-n");
  }
  // The recipient, "NAME@NUMBER": the job's receiver (and the cover page's), in ISO 8859-1
  // and then with nothing in the name that could move the split; the number whole after the
  // first "@".
  const std::string number = norvo::Trim(f.fax);
  const std::string name = ParameterText(DestinationName(c.to));
  a.insert(a.end(), {"-d", name + "@" + number});
  return a;
}

// --- the back end ---------------------------------------------------------------------------

namespace {

// The job file's lines of the gateway's own (the client reads no key that begins so).
constexpr const char* kKeyLine = "#HYLAFAX-TAG";          // the tag's key, before submission
constexpr const char* kRefusedLine = "#HYLAFAX-REFUSED";  // a submission HylaFAX refused
// Submissions HylaFAX refuses before the job fails for good.
constexpr int kRefusals = 5;

// A key no earlier job of the same file had: 64 bits of the system's random source.
std::string NewKey() {
  static const char* const kHex = "0123456789abcdef";
  std::random_device random;
  std::string key;
  for (int half = 0; half < 2; ++half) {
    std::uint32_t bits = random();
    for (int digit = 0; digit < 8; ++digit, bits >>= 4) key += kHex[bits & 15];
  }
  return key;
}

// A program's output as one line.
std::string OneLine(const std::string& text) {
  std::string line;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string piece = norvo::Trim(text.substr(at, end - at));
    if (!piece.empty()) line += (line.empty() ? "" : "; ") + piece;
    at = end + 1;
  }
  return line;
}

// Whether a failed sendfax says nothing about the job itself: HylaFAX was not reached, it
// refused for the moment (a 4xx reply), or the program was stopped.
bool NotAboutTheJob(int rc, const std::string& said) {
  if (rc == kTimedOut || said.find("Can not reach service") != std::string::npos) return true;
  std::istringstream in(said);
  for (std::string line; std::getline(in, line);) {
    if (line.size() >= 4 && line[0] == '4' && std::isdigit(static_cast<unsigned char>(line[1])) &&
        std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ') {
      return true;
    }
  }
  return false;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A scratch file without a name, so that a gateway killed at any moment leaves nothing
// behind. The programs the gateway starts inherit it and open it as /dev/fd/N.
class Scratch {
 public:
  explicit Scratch(const std::string& dir) {
    // Opened without close-on-exec on purpose: the started programs need the descriptor under the
    // same number.
    fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd_ < 0) {  // a file system without nameless files: a name, gone at once
      std::string name = dir + "/norvo-gateway-XXXXXX";
      fd_ = mkstemp(name.data());
      if (fd_ >= 0) unlink(name.c_str());
    }
  }
  ~Scratch() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  bool Ok() const { return fd_ >= 0; }
  // Holds only while this object lives. On Linux, opening the path starts at the beginning of the
  // file, even though Write has moved this descriptor's own position.
  std::string Path() const { return "/dev/fd/" + std::to_string(fd_); }
  bool Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
};

}  // namespace

HylafaxBackend::HylafaxBackend(HylafaxOptions options, faxserver::Log log)
    : options_(std::move(options)), log_(std::move(log)), hfaxd_(options_) {
  if (!options_.password.empty()) {
    // The programs read it from a file without a name that only this user can open.
    passwordFd_ = open(options_.workDir.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (passwordFd_ < 0) {
      std::string name = options_.workDir + "/norvo-gateway-XXXXXX";
      passwordFd_ = mkstemp(name.data());
      if (passwordFd_ >= 0) unlink(name.c_str());
    }
    const std::string line = options_.password + "\n";
    if (passwordFd_ >= 0 && write(passwordFd_, line.data(), line.size()) !=
                                static_cast<ssize_t>(line.size())) {
      close(passwordFd_);
      passwordFd_ = -1;
    }
  }
}

HylafaxBackend::~HylafaxBackend() {
  if (passwordFd_ >= 0) close(passwordFd_);
}

std::vector<std::string> HylafaxBackend::Authenticated(std::vector<std::string> args) const {
  if (options_.password.empty()) return args;
  std::vector<std::string> wrapped = {"sh", "-c", "exec \"$@\" < \"$0\"",
                                      passwordFd_ >= 0 ? "/dev/fd/" + std::to_string(passwordFd_)
                                                       : std::string("/dev/null")};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return wrapped;
}

void HylafaxBackend::BeginRound() {
  stale_ = true;
  unreachable_ = false;
  inFlight_.clear();
}

bool HylafaxBackend::Fresh() {
  if (unreachable_) return false;
  if (!stale_) return reachable_;
  stale_ = false;
  std::string error;
  ++listings_;
  reachable_ = hfaxd_.List(jobs_, error);
  inFlight_.clear();
  Index();
  if (!reachable_) {
    unreachable_ = true;
    log_("HylaFAX not reachable: " + error);
    return false;
  }
  return true;
}

void HylafaxBackend::Index() {
  byId_.clear();
  byTag_.clear();
  digests_.clear();
  std::map<std::string, std::vector<std::string>> byDir;
  for (std::size_t i = 0; i < jobs_.size(); ++i) {
    const HylafaxJob& j = jobs_[i];
    byId_[j.id] = i;
    byTag_[j.tag] = i;  // the newest job of a tag wins (listed later)
    // The tag begins with the job file's host path: its folder is the directory's.
    const std::size_t slash = j.tag.rfind('/');
    if (slash == std::string::npos) continue;
    byDir[j.tag.substr(0, slash)].push_back(
        j.id + "\t" + j.state + "\t" + std::to_string(j.tries) + "\t" + std::to_string(j.dials) +
        "\t" + std::to_string(j.pagesSent) + "\t" + j.status + "\t" + j.tag);
  }
  for (auto& [dir, lines] : byDir) {
    std::sort(lines.begin(), lines.end());
    std::string& digest = digests_[dir];
    for (const std::string& l : lines) digest += l + "\n";
  }
}

std::string HylafaxBackend::DirectoryOf(const std::string& userDir) const {
  std::string host;
  if (!HostPathOf(userDir + "norvoq.dat", host)) return {};
  return host.substr(0, host.rfind('/'));
}

std::string HylafaxBackend::DigestOf(const std::string& hostDir) const {
  const auto it = digests_.find(hostDir);
  return "=" + (it == digests_.end() ? std::string() : it->second);  // never empty
}

std::string HylafaxBackend::OwnerOf(const std::string& userDir) const {
  if (const auto it = options_.owners.find(userDir); it != options_.owners.end()) {
    return it->second;
  }
  // The user the directory belongs to.
  struct stat st {};
  if (const std::string host = DirectoryOf(userDir);
      !host.empty() && stat(host.c_str(), &st) == 0) {
    if (const passwd* pw = getpwuid(st.st_uid)) return pw->pw_name;
  }
  return options_.user.empty() ? LoginName() : options_.user;
}

bool HylafaxBackend::NeedsPass(const std::string& userDir) {
  const auto it = seen_.find(userDir);
  if (it == seen_.end() || !it->second.clean || it->second.digest.empty()) return true;
  if (!Fresh()) return false;  // nothing can be new from HylaFAX, and nothing was left
  return DigestOf(DirectoryOf(userDir)) != it->second.digest;
}

void HylafaxBackend::BeginDirectory(const std::string& userDir) {
  owner_ = OwnerOf(userDir);
  later_ = false;
  seen_[userDir] = Seen{};
}

void HylafaxBackend::EndDirectory(const std::string& userDir, const faxserver::PassReport& r) {
  Seen& seen = seen_[userDir];
  // What HylaFAX listed of it when the pass looked ("" when it did not need to look).
  seen.digest = stale_ || !reachable_ ? std::string() : DigestOf(DirectoryOf(userDir));
  seen.clean = r.complete && !r.queueWriteFailed && r.skipped == 0 && !later_;
}

Decision HylafaxBackend::Later(std::string why) {
  later_ = true;
  Decision d;
  d.log = std::move(why);
  return d;
}

std::string HylafaxBackend::TagOf(const Job& job, const std::string& key) const {
  std::string host;
  if (!HostPathOf(job.path, host)) host = job.path;
  const std::string k = key.empty() ? job.Last(kKeyLine) : key;
  return k.empty() ? host : host + " " + k;
}

const HylafaxJob* HylafaxBackend::Find(const Job& job, const std::string& tag) const {
  const std::string id = job.Last("#HYLAFAX");
  if (!id.empty()) {
    const auto it = byId_.find(id);
    if (it != byId_.end() && jobs_[it->second].tag == tag) return &jobs_[it->second];
  }
  // By the whole tag, which only a job file with its key has: a job number used again has a
  // key of its own, and never finds an old job of that number.
  if (job.Last(kKeyLine).empty()) return nullptr;
  const auto it = byTag_.find(tag);
  return it == byTag_.end() ? nullptr : &jobs_[it->second];
}

// Changes csi and rate just where the spool file has a value. With no spool directory, no file or
// an empty entry, the caller's defaults stand.
void HylafaxBackend::SpoolDetails(const HylafaxJob& h, std::string& csi, std::string& rate) const {
  if (options_.spool.empty()) return;
  std::ifstream in(options_.spool + "/doneq/q" + h.id);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("csi:", 0) == 0 && line.size() > 4) csi = norvo::Trim(line.substr(4));
    if (line.rfind("signalrate:", 0) == 0 && line.size() > 11) {
      rate = norvo::Trim(line.substr(11));
      const std::size_t blank = rate.find(' ');  // "14400 bit/s"
      if (blank != std::string::npos) rate.resize(blank);
    }
  }
}

Decision HylafaxBackend::Outcome(const Job& job, const HylafaxJob& h,
                                 std::vector<std::string> lines) const {
  Decision d;
  const std::string stamp = faxserver::NowText();
  if (h.state == 'D') {
    std::string csi = norvo::Trim(job.fields.fax), rate = "9600";
    SpoolDetails(h, csi, rate);
    auto sent = faxserver::SentLines(job, stamp, csi, rate, std::max(h.pagesSent, h.pagesTotal));
    lines.insert(lines.end(), sent.begin(), sent.end());
    d.kind = Decision::kSettle;
    d.letter = 'S';
    d.count = Decision::kSent;
    d.log = "sent by HylaFAX job " + h.id + " to " + job.fields.fax;
  } else if (h.state == 'F') {
    const bool removed = h.status.find("aborted by request") != std::string::npos ||
                         h.status.find("removed") != std::string::npos;
    if (removed) {
      d = Deleted(true, "HylaFAX job " + h.id + " was removed");
      lines.insert(lines.end(), d.lines.begin(), d.lines.end());
    } else {
      // HylaFAX names the kill time alone when it ran out between calls: the reason the last
      // call failed for is the one the user wants to read.
      std::string why = h.status;
      if (why.empty() || StartsWith(why, "Kill time expired")) {
        const std::string last = job.LastAfter("#STATUS", "#HYLAFAX");
        if (!last.empty()) why = last + (why.empty() ? "" : "; " + why);
      }
      d = Failed(why.empty() ? "HylaFAX job " + h.id + " failed" : why);
      lines.insert(lines.end(), d.lines.begin(), d.lines.end());
      d.log = "HylaFAX job " + h.id + " " + d.log;
    }
  } else if (h.state != 'R') {
    // Back in the queue: each call that failed since the last report adds its status and the
    // tries left. (In a call, 'R', nothing is known yet.)
    const int reported = job.CountAfter("#PROCESS", "#HYLAFAX");
    const int calls = std::max(h.dials, h.tries);
    if (calls > reported) {
      int left = std::max(0, h.maxTries - h.tries);
      if (h.maxDials > 0) left = std::min(left, std::max(0, h.maxDials - h.dials));
      const std::string why = h.status.empty() ? std::string("Retrying") : h.status;
      for (int k = reported; k < calls; ++k) {
        lines.push_back("#PROCESS " + stamp);
        lines.push_back("#STATUS " + why);
        lines.push_back("#ATTEMPT " + norvo::NumberText(left + (calls - 1 - k)));
      }
      d.count = Decision::kRetried;
      d.log = "HylaFAX job " + h.id + " call " + std::to_string(calls) + " failed: " + why + ", " +
              std::to_string(left) + " tries left";
    }
  }
  if (h.state != 'D' && h.state != 'F') {
    d.kind = lines.empty() ? Decision::kLeave : Decision::kAppend;
  }
  d.lines = std::move(lines);
  return d;
}

Decision HylafaxBackend::Submit(const Job& job, const std::string& key) {
  const std::string tag = TagOf(job, key);
  // The document: the job's own copy (FDn.CPY beside FDn.TX) and nothing else, handed on as
  // the bytes read (never by its name: it could be made a link meanwhile).
  const bool coverOnly = norvo::Trim(job.fields.original).empty();
  std::string bytes;
  DocumentKind kind = DocumentKind::kOther;
  if (!coverOnly) {
    const std::string copy = norvo::Trim(job.fields.copy);
    std::string own = job.path;
    own.replace(own.size() - 3, 3, ".CPY");
    std::string hostCopy, hostOwn;
    if (!HostPathOf(copy, hostCopy) || !HostPathOf(own, hostOwn) ||
        !dosfs::EqualNoCase(hostCopy, hostOwn)) {
      return Failed("the document copy is not this job's own (" + copy + ")");
    }
    if (const int err = ReadDos(copy, bytes); err != 0) {
      if (dosfs::IsSharingConflict(err)) {
        return Later("document copy in use, left for the next pass");
      }
      return Failed("cannot read the document copy, error " + std::to_string(err));
    }
    kind = KindOf(bytes);
    if (kind == DocumentKind::kEmpty) return Failed("the document is empty");
    if (kind == DocumentKind::kOther) {
      return Failed("document is not text, PostScript, PDF or TIFF");
    }
  } else if (job.Last("#CP") != "Y") {
    return Failed("nothing to send: no document and no cover page");
  }
  std::vector<std::string> args = SendfaxArguments(job, tag, options_, coverOnly, owner_);
  std::vector<std::string> cover;
  if (coverOnly) cover = FaxcoverArguments(job, owner_);
  if (kind == DocumentKind::kText) bytes = TextForFormatter(bytes);

  // The key on record first; then HylaFAX's programs, with the exclusion released.
  Decision d;
  d.kind = Decision::kOutside;
  if (!key.empty()) d.lines = {std::string(kKeyLine) + " " + key};
  const std::string owner = owner_;
  d.outside = [this, tag, owner, kind, coverOnly, args = std::move(args),
               cover = std::move(cover), bytes = std::move(bytes)]() mutable -> faxserver::Then {
    const int timeoutMs = options_.timeoutSeconds * 1000;
    auto left = [this](std::string why) {
      return [this, why](const Job*) { return Later(why); };
    };
    Scratch input(options_.workDir), output(options_.workDir);
    if (!input.Ok() || !output.Ok()) {
      return left("cannot make a scratch file in " + options_.workDir + ": " +
                  std::string(std::strerror(errno)));
    }
    std::string text;
    if (coverOnly) {
      // sendfax sends no cover page without a document: the cover page is the document.
      std::vector<std::string> run = {"sh", "-c", "exec \"$@\" > \"$0\"", output.Path()};
      for (auto& x : cover) run.push_back(x);
      run[4] = options_.faxcover;
      if (RunProgram(run, text, {}, timeoutMs) != 0) {
        return left("faxcover failed: " + OneLine(text));
      }
    } else if (kind == DocumentKind::kText) {
      // Through HylaFAX's text formatter, in ISO 8859-1.
      if (!input.Write(bytes)) {
        return left("cannot write a scratch file: " + std::string(std::strerror(errno)));
      }
      const int rc = RunProgram({"sh", "-c", "exec \"$0\" -B -F \"$1\" \"$2\" > \"$3\"",
                                 options_.textfmt, options_.fontDir, input.Path(), output.Path()},
                                text, {}, timeoutMs);
      if (rc != 0) return left("textfmt failed: " + OneLine(text));
    } else if (!output.Write(bytes)) {
      return left("cannot write a scratch file: " + std::string(std::strerror(errno)));
    }
    args.push_back(output.Path());
    std::string said;
    inFlight_.push_back(tag);
    int rc = RunProgram(Authenticated(args), said, {"FAXUSER=" + owner}, timeoutMs);
    // hfaxd now and then loses a job's parameters under load and refuses the submission of
    // that job alone ("null or missing DIALSTRING"); the job it made is never submitted, so
    // the submission is made again at once.
    for (int again = 0; again < 2 && rc != 0 && said.find("missing DIALSTRING") != std::string::npos;
         ++again) {
      said.clear();
      rc = RunProgram(Authenticated(args), said, {"FAXUSER=" + owner}, timeoutMs);
    }
    return [this, tag, rc, said](const Job* now) { return Submitted(now, tag, rc, said); };
  };
  return d;
}

Decision HylafaxBackend::Submitted(const Job* now, const std::string& tag, int rc,
                                   const std::string& said) {
  const std::size_t at = said.find("request id is ");
  const bool taken = rc == 0 && at != std::string::npos;
  const std::string id = taken ? std::to_string(std::atol(said.c_str() + at + 14)) : "";
  if (taken) ++submitted_;
  Decision d;
  if (!now || TagOf(*now) != tag) {
    d.log = "the job file changed while HylaFAX took the job" +
            (taken ? ": HylaFAX job " + id + " is left as it is" : std::string());
    return d;
  }
  if (!now->Last("#HYLAFAX").empty()) return d;  // on record meanwhile
  if (taken) {
    d.kind = Decision::kAppend;
    d.lines = {"#HYLAFAX " + id};
    d.log = "submitted to " + now->fields.fax + " as HylaFAX job " + id;
    return d;
  }
  // HylaFAX may have taken the job all the same: the next round's listing finds it by its tag.
  const std::string why = OneLine(said).empty() ? "sendfax failed" : OneLine(said);
  if (NotAboutTheJob(rc, said)) return Later("sendfax failed: " + why);
  const int refusals = now->CountAfter(kRefusedLine, kKeyLine) + 1;
  if (refusals >= kRefusals) {
    d = Failed(why);
    d.log = "HylaFAX refused the job " + std::to_string(refusals) + " times, " + d.log;
    return d;
  }
  later_ = true;
  d.kind = Decision::kAppend;
  d.lines = {std::string(kRefusedLine) + " " + why};
  d.log = "HylaFAX refused the job (" + std::to_string(refusals) + " of " +
          std::to_string(kRefusals) + "), tried again in the next pass: " + why;
  return d;
}

Decision HylafaxBackend::Waiting(const Job& job) {
  if (!Fresh()) return Later("");
  const std::string recorded = job.Last("#HYLAFAX");
  // Never handed to HylaFAX: a key of its own, on record before the submission.
  if (recorded.empty() && job.Last(kKeyLine).empty()) return Submit(job, NewKey());
  const std::string tag = TagOf(job);
  const HylafaxJob* h = Find(job, tag);
  if (!h) {
    if (!recorded.empty()) return Failed("HylaFAX no longer lists job " + recorded);
    if (std::find(inFlight_.begin(), inFlight_.end(), tag) != inFlight_.end()) return Later("");
    return Submit(job, "");
  }
  std::vector<std::string> lines;
  if (h->id != recorded) lines.push_back("#HYLAFAX " + h->id);  // taken over after a crash
  Decision d = Outcome(job, *h, lines);
  if (d.kind == Decision::kAppend && d.log.empty()) d.log = "recorded HylaFAX job " + h->id;
  return d;
}

Decision HylafaxBackend::Withdrawn(const Job* job) {
  if (!job) return Deleted(false, "deleted before sending");
  if (!Fresh()) return Later("");
  if (job->Last("#HYLAFAX").empty() && job->Last(kKeyLine).empty()) {
    return Deleted(true, "deleted before sending");
  }
  const HylafaxJob* h = Find(*job, TagOf(*job));
  if (!h) return Deleted(true, "deleted before sending");
  if (h->state == 'D') return Outcome(*job, *h, {});  // sent before the withdrawal came
  if (h->state == 'F') return Deleted(true, "deleted (HylaFAX job " + h->id + " had ended)");
  if (h->state == 'R') {
    // HylaFAX finishes a call before it removes the job: the entry waits for its outcome.
    Decision d;
    d.log = "withdrawn during a call: HylaFAX job " + h->id + " ends its call first";
    return d;
  }
  // faxrm as the job's owner, with the exclusion released; then what HylaFAX says.
  Decision d;
  d.kind = Decision::kOutside;
  const std::string id = h->id, owner = h->owner.empty() ? owner_ : h->owner;
  d.outside = [this, id, owner]() -> faxserver::Then {
    std::string said;
    const std::string server = options_.host + ":" + std::to_string(options_.port);
    const int rc = RunProgram(Authenticated({options_.faxrm, "-h", server, id}), said,
                              {"FAXUSER=" + owner}, options_.timeoutSeconds * 1000);
    std::string error;
    std::vector<HylafaxJob> jobs;
    ++listings_;
    const bool listed = hfaxd_.List(jobs, error);
    if (listed) {  // the freshest listing there is: the round goes on with it
      jobs_ = std::move(jobs);
      Index();
      stale_ = false;
      reachable_ = true;
    }
    std::optional<HylafaxJob> after;
    if (const auto it = byId_.find(id); listed && it != byId_.end()) after = jobs_[it->second];
    const std::string asked = "faxrm of HylaFAX job " + id + (rc == 0 ? "" : " failed") + ": " +
                              (OneLine(said).empty() ? "no answer" : OneLine(said));
    return [this, id, after, listed, asked, error](const Job* now) -> Decision {
      if (!listed) return Later(asked + "; HylaFAX not reachable: " + error);
      if (!after) {
        return Deleted(now != nullptr,
                       "deleted before sending, HylaFAX no longer lists job " + id);
      }
      if (after->state == 'D') {
        if (!now) return Later("");
        Decision sent = Outcome(*now, *after, {});
        sent.log += " before the withdrawal took effect";
        return sent;
      }
      if (after->state == 'F') {
        return Deleted(now != nullptr, "deleted before sending, HylaFAX job " + id + " removed");
      }
      return Later(asked + "; HylaFAX still has the job (" + std::string(1, after->state) + ")");
    };
  };
  return d;
}

}  // namespace gateway

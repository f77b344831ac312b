#include "tools/gateway/hylafax.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "client/shell/text.h"
#include "platform/dosfs/dosfs.h"

extern char** environ;

namespace gateway {

namespace {

using faxserver::Decision;
using faxserver::Job;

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
      if (connect(fd_, a->ai_addr, a->ai_addrlen) == 0) break;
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
    return r > 0;
  }
  bool Line(std::string& line) {
    for (;;) {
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
  c.Send("JOBFMT \"%j\t%a\t%t\t%u\t%P\t%W\t%J\t%s\"\r\n");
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
      const auto f = SplitTabs(line, 8);
      if (f.size() != 8 || norvo::Trim(f[0]).empty()) continue;
      HylafaxJob j;
      j.id = norvo::Trim(f[0]);
      j.state = f[1].empty() ? '?' : f[1][0];
      j.tries = ToInt(f[2]);
      j.maxTries = ToInt(f[3]);
      const std::string pages = norvo::Trim(f[4]);  // "sent:total"
      j.pagesSent = ToInt(pages.substr(0, pages.find(':')));
      j.pagesTotal = pages.find(':') == std::string::npos ? 0 : ToInt(pages.substr(pages.find(':') + 1));
      j.commId = norvo::Trim(f[5]);
      j.tag = f[6];
      j.status = norvo::Trim(f[7]);
      jobs.push_back(j);
    }
  }
  c.Send("QUIT\r\n");
  return true;
}

// --- programs -------------------------------------------------------------------------------

int RunProgram(const std::vector<std::string>& args, std::string& output,
               const std::vector<std::string>& env) {
  output.clear();
  int pipeFd[2];
  if (pipe2(pipeFd, O_CLOEXEC) != 0) return -1;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.push_back(*e);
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
    // No controlling terminal: a HylaFAX client that asks for a password reads it from its
    // standard input, and never waits for someone to type it.
    setsid();
    dup2(pipeFd[1], 1);
    dup2(pipeFd[1], 2);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(pipeFd[1]);
  char buf[4096];
  for (;;) {
    const ssize_t n = read(pipeFd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<std::size_t>(n));
  }
  close(pipeFd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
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

std::vector<std::string> SendfaxArguments(const Job& job, const std::string& tag,
                                          const HylafaxOptions& o, bool coverMade) {
  const norvo::JobFields& f = job.fields;
  std::vector<std::string> a = {o.sendfax, "-h", o.host + ":" + std::to_string(o.port), "-i",
                                tag};
  const std::string user = o.user.empty() ? LoginName() : o.user;
  a.insert(a.end(), {"-o", user});
  // Resolution.
  a.push_back(job.Last("#FINE") == "Y" ? "-m" : "-l");
  // Tries: the job's retries plus the first try; the interval between them.
  const int retries = std::max<int>(0, norvo::LeadingNumber16(f.attempt));
  a.insert(a.end(), {"-t", std::to_string(retries + 1)});
  const long interval = faxserver::IntervalMinutes(f.interval);
  if (interval > 0) a.insert(a.end(), {"-I", std::to_string(interval) + "min"});
  // Schedule.
  const dosfs::DateTime t = dosfs::Now();
  const norvo::JobTime today{t.year, t.month, t.day, t.hour, t.minute};
  long delay = 0;
  if (const auto after = faxserver::ParseScheduleTime(f.after, today)) {
    const faxserver::Seconds ahead = *after - faxserver::NowSeconds();
    if (ahead > 0) delay = static_cast<long>((ahead + 59) / 60);
  }
  if (delay > 0) a.insert(a.end(), {"-a", "now + " + std::to_string(delay) + " minutes"});
  // Kill time, counted from the time to send: every try with its interval, and three hours.
  const long kill = o.killMinutes > 0 ? o.killMinutes : (retries + 1) * std::max(interval, 5L) + 180;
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
  // Cover page.
  const bool cover = job.Last("#CP") == "Y" && !coverMade;
  if (cover) {
    const CoverFields c = CoverOf(job);
    if (!c.sender.empty()) a.insert(a.end(), {"-f", c.sender + " <" + user + ">"});
    if (!c.from.empty()) a.insert(a.end(), {"-Y", c.from});
    if (!c.company.empty()) a.insert(a.end(), {"-x", c.company});
    if (!c.ref.empty()) a.insert(a.end(), {"-r", c.ref});
    if (!c.comments.empty()) a.insert(a.end(), {"-c", c.comments});
  } else {
    a.push_back("-n");
  }
  const std::string number = norvo::Trim(f.fax);
  const std::string name = CoverOf(job).to;
  a.insert(a.end(), {"-d", name.empty() || !cover ? number : name + "@" + number});
  return a;
}

// --- the back end ---------------------------------------------------------------------------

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

void HylafaxBackend::BeginDirectory(const std::string&) { stale_ = true; }

bool HylafaxBackend::Fresh() {
  if (unreachable_) return false;
  if (!stale_) return reachable_;
  stale_ = false;
  std::string error;
  reachable_ = hfaxd_.List(jobs_, error);
  byId_.clear();
  byTag_.clear();
  if (!reachable_) {
    unreachable_ = true;
    log_("HylaFAX not reachable: " + error);
    return false;
  }
  for (std::size_t i = 0; i < jobs_.size(); ++i) {
    byId_[jobs_[i].id] = i;
    byTag_[jobs_[i].tag] = i;  // the newest job of a tag wins (listed later)
  }
  return true;
}

std::string HylafaxBackend::TagOf(const std::string& jobPath) const {
  std::string host;
  return HostPathOf(jobPath, host) ? host : jobPath;
}

const HylafaxJob* HylafaxBackend::Find(const Job& job, std::string& tag) {
  tag = TagOf(job.path);
  const std::string id = job.Last("#HYLAFAX");
  if (!id.empty()) {
    const auto it = byId_.find(id);
    if (it != byId_.end() && jobs_[it->second].tag == tag) return &jobs_[it->second];
  }
  const auto it = byTag_.find(tag);
  return it == byTag_.end() ? nullptr : &jobs_[it->second];
}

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
      d = Failed(h.status.empty() ? "HylaFAX job " + h.id + " failed" : h.status);
      lines.insert(lines.end(), d.lines.begin(), d.lines.end());
      d.log = "HylaFAX job " + h.id + " " + d.log;
    }
  } else {
    // Still queued: each try HylaFAX made since the last report adds a status and attempt.
    const int reported = job.CountAfter("#PROCESS", "#HYLAFAX");
    if (h.tries > reported) {
      const int left = std::max(0, h.maxTries - h.tries);
      lines.push_back("#PROCESS " + stamp);
      lines.push_back("#STATUS " + (h.status.empty() ? std::string("Retrying") : h.status));
      lines.push_back("#ATTEMPT " + norvo::NumberText(left));
      d.count = Decision::kRetried;
      d.log = "HylaFAX job " + h.id + " tried " + std::to_string(h.tries) + " times, " +
              std::to_string(left) + " left: " + h.status;
    }
    d.kind = lines.empty() ? Decision::kLeave : Decision::kAppend;
  }
  d.lines = std::move(lines);
  return d;
}

namespace {

// A scratch file without a name, so that a gateway killed at any moment leaves nothing
// behind. The programs the gateway starts inherit it and open it as /dev/fd/N.
class Scratch {
 public:
  explicit Scratch(const std::string& dir) {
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
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  bool Ok() const { return fd_ >= 0; }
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

Decision HylafaxBackend::Submit(const Job& job, const std::string& tag) {
  Decision leave;
  auto scratchFailed = [&] {
    leave.log = "cannot make a scratch file in " + options_.workDir + ": " +
                std::string(std::strerror(errno));
    return leave;
  };
  // The document: the job's own copy (FDn.CPY beside FDn.TX) and nothing else, handed on as
  // the bytes read (never by its name: it could be made a link meanwhile).
  std::string document;
  const bool coverOnly = norvo::Trim(job.fields.original).empty();
  Scratch input(options_.workDir), output(options_.workDir);
  if (!input.Ok() || !output.Ok()) return scratchFailed();
  std::string text;
  const std::string user = options_.user.empty() ? LoginName() : options_.user;
  if (!coverOnly) {
    const std::string copy = norvo::Trim(job.fields.copy);
    std::string own = job.path;
    own.replace(own.size() - 3, 3, ".CPY");
    std::string hostCopy, hostOwn;
    if (!HostPathOf(copy, hostCopy) || !HostPathOf(own, hostOwn) ||
        !dosfs::EqualNoCase(hostCopy, hostOwn)) {
      return Failed("the document copy is not this job's own (" + copy + ")");
    }
    std::string bytes;
    if (const int err = ReadDos(copy, bytes); err != 0) {
      if (dosfs::IsSharingConflict(err)) {
        leave.log = "document copy in use, left for the next pass";
        return leave;
      }
      return Failed("cannot read the document copy, error " + std::to_string(err));
    }
    switch (KindOf(bytes)) {
      case DocumentKind::kPostScript:
      case DocumentKind::kPdf:
      case DocumentKind::kTiff:
        if (!output.Write(bytes)) return scratchFailed();
        break;
      case DocumentKind::kText: {
        // Through HylaFAX's text formatter, in ISO 8859-1.
        if (!input.Write(TextForFormatter(bytes))) return scratchFailed();
        const int rc = RunProgram({"sh", "-c", "exec \"$0\" -B -F \"$1\" \"$2\" > \"$3\"",
                                   options_.textfmt, options_.fontDir, input.Path(), output.Path()},
                                  text);
        if (rc != 0) {
          leave.log = "textfmt failed: " + norvo::Trim(text);
          return leave;
        }
        break;
      }
      case DocumentKind::kEmpty:
        return Failed("the document is empty");
      case DocumentKind::kOther:
        return Failed("document is not text, PostScript, PDF or TIFF");
    }
    document = output.Path();
  } else {
    // sendfax sends no cover page without a document: the cover page is the document.
    if (job.Last("#CP") != "Y") return Failed("nothing to send: no document and no cover page");
    std::vector<std::string> cover = {"sh", "-c", "exec \"$@\" > \"$0\"", output.Path()};
    for (auto& x : FaxcoverArguments(job, user)) cover.push_back(x);
    cover[4] = options_.faxcover;
    if (RunProgram(cover, text) != 0) {
      leave.log = "faxcover failed: " + norvo::Trim(text);
      return leave;
    }
    document = output.Path();
  }
  std::vector<std::string> args = SendfaxArguments(job, tag, options_, coverOnly);
  args.push_back(document);
  std::string said;
  const int rc = RunProgram(Authenticated(args), said, {"FAXUSER=" + user});
  const std::size_t at = said.find("request id is ");
  if (rc != 0 || at == std::string::npos) {
    // HylaFAX may have taken the job all the same; the next pass finds it by its tag.
    stale_ = true;
    leave.log = "sendfax failed: " + norvo::Trim(said);
    return leave;
  }
  const std::string id = std::to_string(std::atol(said.c_str() + at + 14));
  ++submitted_;
  Decision d;
  d.kind = Decision::kAppend;
  d.lines = {"#HYLAFAX " + id};
  d.log = "submitted to " + job.fields.fax + " as HylaFAX job " + id;
  return d;
}

Decision HylafaxBackend::Waiting(const Job& job) {
  Decision leave;
  if (!Fresh()) return leave;
  std::string tag;
  const HylafaxJob* h = Find(job, tag);
  const std::string recorded = job.Last("#HYLAFAX");
  if (!h) {
    if (!recorded.empty()) {
      return Failed("HylaFAX no longer lists job " + recorded);
    }
    return Submit(job, tag);
  }
  std::vector<std::string> lines;
  if (h->id != recorded) lines.push_back("#HYLAFAX " + h->id);  // taken over after a crash
  Decision d = Outcome(job, *h, lines);
  if (d.kind == Decision::kAppend && d.log.empty()) d.log = "recorded HylaFAX job " + h->id;
  return d;
}

Decision HylafaxBackend::Withdrawn(const Job* job) {
  Decision leave;
  if (!job) return Deleted(false, "deleted before sending");
  if (!Fresh()) return leave;
  std::string tag;
  const HylafaxJob* h = Find(*job, tag);
  if (!h) return Deleted(true, "deleted before sending");
  if (h->state == 'D') return Outcome(*job, *h, {});  // sent before the withdrawal came
  if (h->state == 'F') return Deleted(true, "deleted (HylaFAX job " + h->id + " had ended)");
  std::string output;
  const std::string user = options_.user.empty() ? LoginName() : options_.user;
  const int rc = RunProgram(Authenticated(
      {options_.faxrm, "-h", options_.host + ":" + std::to_string(options_.port), h->id}), output,
      {"FAXUSER=" + user});
  if (rc != 0) {
    stale_ = true;
    leave.log = "faxrm of HylaFAX job " + h->id + " failed: " + norvo::Trim(output);
    return leave;
  }
  return Deleted(true, "deleted before sending, HylaFAX job " + h->id + " removed");
}

}  // namespace gateway

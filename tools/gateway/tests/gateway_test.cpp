// The gateway against a real HylaFAX: the tests start HylaFAX's scheduler (faxq) and client
// server (hfaxd, on a free loopback port) in a spool of their own, and stop them by pid.
// There is no modem, so jobs wait in HylaFAX's send queue; the checks read HylaFAX's own job
// records (sendq/q<N>, doneq/q<N>).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace gateway {
namespace {

namespace fs = std::filesystem;
using Record = std::map<std::string, std::string>;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A queue line as the client writes it: 30 characters, or the whole entry when longer.
std::string L(const std::string& entry) {
  return entry.size() >= 30 ? entry : norvo::FormatQueueLine(entry);
}

std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

pid_t Start(const std::vector<std::string>& args, const std::string& logFile) {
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
  bool Up(std::string& why) {
    for (const char* p : {"/usr/sbin/faxq", "/usr/sbin/hfaxd", "/usr/bin/sendfax", "/usr/bin/faxrm",
                          "/usr/sbin/textfmt"}) {
      if (access(p, X_OK) != 0) {
        why = std::string(p) + " is missing (Debian packages hylafax-server, hylafax-client)";
        return false;
      }
    }
    char tmpl[] = "/tmp/norvo-hylafax-XXXXXX";
    spool = mkdtemp(tmpl);
    std::string out;
    const std::string script =
        "set -e; cd \"$0\"; for d in archive client config dev docq doneq info log pollq recvq "
        "sendq status tmp; do mkdir -p $d; done; chmod 1777 tmp; cp -a /var/spool/hylafax/bin "
        ".; rm -rf bin && cp -a /var/spool/hylafax/bin bin; mkdir -p etc; cp /etc/hylafax/* "
        "etc/ 2>/dev/null || true; printf 'localhost:21::\\n127.0.0.1:21::\\n' > "
        "etc/hosts.hfaxd; chmod 600 etc/hosts.hfaxd; if [ \"$(id -u)\" = 0 ]; then chown -R "
        "uucp:uucp .; fi";
    if (RunProgram({"sh", "-c", script, spool}, out) != 0) {
      why = "cannot make the spool: " + out;
      return false;
    }
    port = FreePort();
    faxq = Start({"/usr/sbin/faxq", "-q", spool, "-D"}, spool + "/../" + Name() + ".faxq.log");
    hfaxd = Start({"/usr/sbin/hfaxd", "-q", spool, "-i", std::to_string(port), "-d"},
                  spool + "/../" + Name() + ".hfaxd.log");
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
      fs::remove(spool + "/../" + Name() + ".faxq.log", ec);
      fs::remove(spool + "/../" + Name() + ".hfaxd.log", ec);
    }
  }
  std::string Name() const { return fs::path(spool).filename().string(); }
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
  // Every job with this tag, in either queue.
  std::vector<Record> Tagged(const std::string& tag) const {
    std::vector<Record> out;
    for (const char* q : {"/sendq", "/doneq"}) {
      for (const auto& e : fs::directory_iterator(spool + q)) {
        const std::string name = e.path().filename().string();
        if (name.size() < 2 || name[0] != 'q') continue;
        const Record r = Job(name.substr(1));
        if (r.count("jobtag") && r.at("jobtag") == tag) out.push_back(r);
      }
    }
    return out;
  }

  std::string spool;
  int port = 0;
  pid_t faxq = -1, hfaxd = -1;
};

// The job file the client writes, with the keys a test wants changed.
std::string JobFile(const std::string& dir, int n, const std::map<std::string, std::string>& set,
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

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!hylafax.Up(why)) {
      if (UnderCi()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    char tmpl[] = "/tmp/norvo-gateway-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  std::vector<std::string> Gateway(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {NORVO_GATEWAY_BIN, "--once", "--hylafax", hylafax.Address()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  int RunOnce(const std::vector<std::string>& extra = {}, const std::string& userDir = "") {
    std::vector<std::string> args = Gateway(extra);
    args.push_back(userDir.empty() ? dir : userDir);
    const int rc = RunProgram(args, log);
    return rc;
  }
  void Queue(const std::vector<std::string>& entries, const std::string& in = "") {
    std::vector<std::string> lines;
    for (const auto& e : entries) lines.push_back(L(e));
    lines.push_back("\x1a");
    WriteAll((in.empty() ? dir : in) + "/norvoq.dat", Crlf(lines));
  }
  std::string QueueText(const std::string& in = "") const {
    return ReadAll((in.empty() ? dir : in) + "/norvoq.dat");
  }
  std::string Job(int n, const std::string& in = "") const {
    return ReadAll((in.empty() ? dir : in) + "/FD" + std::to_string(n) + ".TX");
  }
  // The value of the job file's last line with this key.
  static std::string Value(const std::string& job, const std::string& key) {
    std::string v;
    std::istringstream in(job);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind(key + " ", 0) == 0) v = line.substr(key.size() + 1);
    }
    return v;
  }
  std::string Entry(const char* kind, int n, const std::string& in = "") const {
    return kind + (in.empty() ? dir : in) + "/FD" + std::to_string(n) + ".TX";
  }

  HylaFax hylafax;
  std::string dir, log;
};

TEST_F(GatewayTest, SubmissionMapsEveryParameter) {
  const long now = static_cast<long>(time(nullptr));
  // 1: text in code page 437 with a cover page, fine, every notification, sent in two hours.
  time_t later = static_cast<time_t>(now + 2 * 3600 + 60);
  struct tm lt {};
  localtime_r(&later, &lt);
  char after[32];
  std::strftime(after, sizeof after, "%d-%b-%Y %H:%M:%S", &lt);
  WriteAll(dir + "/FD1.TX", JobFile(dir, 1,
                                    {{"#FINE", "Y"}, {"#CP", "Y"}, {"#MAIL", "YES"},
                                     {"#AFTER", after}}));
  WriteAll(dir + "/FD1.CPY", "Dear Ann,\r\nGr\x81\xe1" "e aus K\x94ln.\r\n\x1a");
  // 2: PostScript, normal resolution, no cover, no mail, one try, at once.
  WriteAll(dir + "/FD2.TX", JobFile(dir, 2, {{"#MAIL", "SUCCESS"}}, {"#INTERVAL", "#ATTEMPT"}));
  WriteAll(dir + "/FD2.CPY", "%!PS-Adobe-3.0\n%%Pages: 1\nshowpage\n");
  // 3: PDF, mail on failure only. 4: TIFF, no mail.
  WriteAll(dir + "/FD3.TX", JobFile(dir, 3, {{"#MAIL", "FAILURE"}}));
  WriteAll(dir + "/FD3.CPY", "%PDF-1.4\n%%EOF\n");
  WriteAll(dir + "/FD4.TX", JobFile(dir, 4, {}));
  WriteAll(dir + "/FD4.CPY", std::string("II*\0\x08\0\0\0", 8));
  // 5: an executable is no document. 6: another job's copy is not this job's document.
  WriteAll(dir + "/FD5.TX", JobFile(dir, 5, {}));
  WriteAll(dir + "/FD5.CPY", std::string("\x7f" "ELF\x02\x01\x01\0", 8));
  WriteAll(dir + "/FD6.TX", JobFile(dir, 6, {{"#COPY", dir + "/FD2.CPY"}}));
  Queue({Entry("QN", 1), Entry("QN", 2), Entry("QN", 3), Entry("QN", 4), Entry("QN", 5),
         Entry("QN", 6)});
  ASSERT_EQ(RunOnce(), 0) << log;

  EXPECT_EQ(QueueText(), Crlf({L(Entry("QN", 1)), Entry("QN", 2),
                               Entry("QN", 3), Entry("QN", 4), Entry("HE", 5), Entry("HE", 6),
                               "\x1a"}))
      << log;
  EXPECT_EQ(Value(Job(5), "#STATUS"), "Failed: document is not text, PostScript, PDF or TIFF");
  EXPECT_NE(Value(Job(6), "#STATUS").find("not this job's own"), std::string::npos);

  std::map<int, Record> rec;
  for (int n = 1; n <= 4; ++n) {
    const std::string id = Value(Job(n), "#HYLAFAX");
    ASSERT_FALSE(id.empty()) << n << log;
    rec[n] = hylafax.Job(id);
    ASSERT_FALSE(rec[n].empty()) << n;
    EXPECT_EQ(rec[n]["jobtag"], dir + "/FD" + std::to_string(n) + ".TX");
    EXPECT_EQ(rec[n]["number"], "5550100");
    // The job file keeps its own lines; the record goes before the Ctrl-Z.
    EXPECT_EQ(Job(n).find("#OPSYS MS-DOS\r\n#HYLAFAX " + id + "\r\n\x1a\r\n") != std::string::npos,
              true);
  }
  // Resolution.
  EXPECT_EQ(rec[1]["resolution"], "196");
  EXPECT_EQ(rec[2]["resolution"], "98");
  // Tries and interval: two retries give three tries, 15 minutes apart.
  EXPECT_EQ(rec[1]["maxtries"], "3");
  EXPECT_EQ(rec[1]["retrytime"], "900");
  EXPECT_EQ(rec[2]["maxtries"], "1");
  // Schedule: two hours and a minute ahead, to the minute; kill time after every try.
  const long tts1 = std::atol(rec[1]["tts"].c_str());
  EXPECT_LE(std::labs(tts1 - (now + 2 * 3600 + 60)), 90);
  EXPECT_EQ(std::atol(rec[1]["killtime"].c_str()) - tts1, (3 * 15 + 180) * 60);
  EXPECT_LE(std::labs(std::atol(rec[2]["tts"].c_str()) - now), 90);
  // Notification.
  EXPECT_EQ(rec[1]["notify"], "when done+requeued");
  EXPECT_EQ(rec[2]["notify"], "when done");
  EXPECT_EQ(rec[3]["notify"], "none");  // HylaFAX mails about problems in any case
  EXPECT_EQ(rec[4]["notify"], "none");
  // The document: text through HylaFAX's formatter, the others as they are.
  EXPECT_NE(rec[1]["postscript"], "");
  EXPECT_NE(rec[2]["postscript"], "");
  EXPECT_NE(rec[3]["pdf"], "");
  EXPECT_NE(rec[4]["tiff"], "");
  // The cover page, made by HylaFAX's cover program from the job's lines.
  EXPECT_EQ(rec[1]["receiver"], "Ann Smith");
  EXPECT_EQ(rec[1]["company"], "Acme Ltd");
  EXPECT_EQ(rec[1]["regarding"], "Order 42");
  EXPECT_EQ(rec[1]["fromlocation"], "1 Main Street, Springfield");
  EXPECT_EQ(rec[1]["sender"], "Joe Sender");
  // Documents: "0::docq/<file>" lines, the cover page first.
  std::vector<std::string> docs;
  std::istringstream lines(rec[1]["postscript"]);
  for (std::string l; std::getline(lines, l);) docs.push_back(l.substr(l.rfind(':') + 1));
  ASSERT_EQ(docs.size(), 2u) << rec[1]["postscript"];
  const std::string cover = ReadAll(hylafax.spool + "/" + docs[0]);
  for (const char* text : {"(Ann Smith)", "(Acme Ltd)", "(Order 42)", "(Joe Sender)",
                           "(First comment\nFourth comment)", "(1 Main Street, Springfield)"}) {
    EXPECT_NE(cover.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(rec[2]["postscript"].find('\n'), std::string::npos) << "a cover page without #CP Y";
  // The text reached the formatter in ISO 8859-1: "Grüße aus Köln".
  EXPECT_NE(ReadAll(hylafax.spool + "/" + docs[1]).find("(Gr\\374\\337e aus K\\366ln.)"),
            std::string::npos);

  // A second pass submits nothing again.
  ASSERT_EQ(RunOnce(), 0) << log;
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(hylafax.Tagged(dir + "/FD" + std::to_string(n) + ".TX").size(), 1u) << n;
  }
}

TEST_F(GatewayTest, WithdrawalRemovesTheHylafaxJob) {
  WriteAll(dir + "/FD7.TX", JobFile(dir, 7, {}));
  WriteAll(dir + "/FD7.CPY", "hello\r\n");
  Queue({Entry("QN", 7)});
  ASSERT_EQ(RunOnce(), 0) << log;
  const std::string id = Value(Job(7), "#HYLAFAX");
  ASSERT_FALSE(id.empty()) << log;
  ASSERT_TRUE(fs::exists(hylafax.spool + "/sendq/q" + id));
  Queue({Entry("QD", 7)});  // the user withdrew it
  ASSERT_EQ(RunOnce(), 0) << log;
  EXPECT_EQ(QueueText(), Crlf({L(Entry("HD", 7)), "\x1a"})) << log;
  EXPECT_EQ(Value(Job(7), "#STATUS"), "Deleted");
  EXPECT_FALSE(Value(Job(7), "#COMPLETE").empty());
  for (int i = 0; i < 100 && fs::exists(hylafax.spool + "/sendq/q" + id); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(fs::exists(hylafax.spool + "/sendq/q" + id));
  EXPECT_NE(hylafax.Job(id)["status"].find("aborted by request"), std::string::npos);
}

TEST_F(GatewayTest, FailedJobGivesHylafaxsReason) {
  WriteAll(dir + "/FD8.TX", JobFile(dir, 8, {}));
  WriteAll(dir + "/FD8.CPY", "hello\r\n");
  Queue({Entry("QN", 8)});
  // A kill time of one minute expires before the first try: HylaFAX fails the job.
  for (int pass = 0; pass < 3 && QueueText().rfind("QN", 0) == 0; ++pass) {
    ASSERT_EQ(RunOnce({"--kill-minutes", "1"}), 0) << log;
  }
  EXPECT_EQ(QueueText(), Crlf({L(Entry("HE", 8)), "\x1a"})) << log;
  EXPECT_EQ(Value(Job(8), "#STATUS"), "Failed: Kill time expired");
  EXPECT_FALSE(Value(Job(8), "#HYLAFAX").empty());
  EXPECT_EQ(hylafax.Tagged(dir + "/FD8.TX").size(), 1u);
}

TEST_F(GatewayTest, AJobFileWithoutItsRecordIsAdoptedNotSubmittedAgain) {
  WriteAll(dir + "/FD9.TX", JobFile(dir, 9, {}));
  WriteAll(dir + "/FD9.CPY", "hello\r\n");
  Queue({Entry("QN", 9)});
  ASSERT_EQ(RunOnce(), 0) << log;
  const std::string id = Value(Job(9), "#HYLAFAX");
  ASSERT_FALSE(id.empty()) << log;
  // As if the gateway had died after HylaFAX took the job, before the record was written.
  WriteAll(dir + "/FD9.TX", JobFile(dir, 9, {}));
  ASSERT_EQ(RunOnce(), 0) << log;
  EXPECT_EQ(Value(Job(9), "#HYLAFAX"), id) << log;
  EXPECT_EQ(hylafax.Tagged(dir + "/FD9.TX").size(), 1u);
  EXPECT_EQ(QueueText(), Crlf({L(Entry("QN", 9)), "\x1a"}));
}

}  // namespace
}  // namespace gateway

// Running the gateway as an administrator does, and what the recipient reads: DOS text and
// cover page fields as HylaFAX prints them (rendered by HylaFAX's own programs, then read back
// with Ghostscript), directories that come and go, the log, the options and the password for
// hfaxd, and the CPU a watching gateway costs while nothing happens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dosfs/codepage.h"
#include "tests/support/require.h"
#include "tools/gateway/faxtext.h"
#include "tools/gateway/hylafax.h"
#include "tools/gateway/tests/hylafax_fixture.h"

namespace gateway {
namespace {

using namespace gateway::testing;  // NOLINT
using namespace std::string_literals;  // NOLINT
namespace fs = std::filesystem;

std::string Value(const std::string& job, const std::string& key) {
  std::string v;
  std::istringstream in(job);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(key + " ", 0) == 0) v = line.substr(key.size() + 1);
  }
  return v;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Every log line is "norvo-gateway: " and text; each names one of `dirs`, except the lines
// about the whole gateway.
void ExpectLogNamesDirectories(const std::string& log, const std::vector<std::string>& dirs) {
  for (const std::string& line : Lines(log)) {
    ASSERT_EQ(line.rfind("norvo-gateway: ", 0), 0u) << "[" << line << "]\n" << log;
    const std::string text = line.substr(15);
    ASSERT_FALSE(text.empty()) << log;
    if (text.rfind("watching ", 0) == 0 || text == "stopped") continue;
    bool named = false;
    for (const auto& d : dirs) named = named || text.rfind(d, 0) == 0;
    EXPECT_TRUE(named) << "a line that names no directory: " << line;
  }
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// --- the text, without HylaFAX --------------------------------------------------------------

TEST(GatewayTextTest, DosTextBecomesReadableIso8859_1) {
  struct Case {
    int codePage;
    std::string dos, latin1;
  };
  const std::vector<Case> cases = {
      // Glyphs below 32: bullet, arrows, a backspace's glyph, the house of 127.
      {437, "\x07 one\r\n\x10 two \x11\r\n", "* one\n> two <\n"},
      {437, "a\x08" "b\x7F", "a*b^"},
      // Box drawing keeps its columns, single and double.
      {437, "\xDA\xC4\xBF\r\n\xB3x\xB3\r\n\xC0\xC4\xD9", "+-+\n|x|\n+-+"},
      {437, "\xC9\xCD\xBB\xBA\xC8\xBC", "+=+|++"},
      {437, "\xB0\xB1\xB2\xDB\xDC\xDF", ".:##_\xAF"},
      // Greek and mathematics spelled; what ISO 8859-1 has stays.
      {437, "\xE0 \xE3 \xE4 \xEA \xE1 \xE6", "alpha pi Sigma Omega \xDF \xB5"},
      {437, "\xF2\xF3\xFB\xEC\xF7\xF8\xFD", ">=<=sqrtoo~\xB0\xB2"},
      {437, "Gr\x81\xE1" "e aus K\x94ln", "Gr\xFC\xDF" "e aus K\xF6ln"},
      // The code page decides: 0xB5 is a box corner in 437, an A with acute in 850.
      {437, "\xB5lvaro", "+lvaro"},
      {850, "\xB5lvaro \xD5", "\xC1lvaro i"},
      // Epson: reset, bold, underline with its parameter, condensed by SI and DC2.
      {437, "\x1B@\x1B" "Ebold\x1B" "F \x1B-\x01under\x1B-\x00 \x0Fsmall\x12\r\n"s,
       "bold under small\n"},
      // PCL: reset, orientation, a font, raster data holding NUL and Ctrl-Z, the UEL.
      {437, "\x1B" "E\x1B&l0O\x1B(s0p12h10V\x1B*b3W\x00\x1A\x01text\x1B%-12345X"s, "text"},
      // Epson bit image with a Ctrl-Z in its data; ANSI; a backspace strikes over.
      {437, "A\x1BK\x02\x00\x1A\x00" "B \x1B[1;31mred\x1B[0m \x1B" "Ex\x08x"s, "AB red x"},
      // Epson's two-byte parameters (absolute and relative position) are no text.
      {437, "a\x1B$AB" "b\x1B\\CDc", "abc"},
      // Line ends, tab and form feed, the Ctrl-Z.
      {437, "a\rb\r\nc\n\td\fe\x1A" "after", "a\nb\nc\n\td\fe"},
  };
  for (const Case& c : cases) {
    dosfs::SetCodePage(c.codePage);
    EXPECT_EQ(TextForFormatter(c.dos), c.latin1) << c.codePage << " [" << c.dos << "]";
  }
  dosfs::SetCodePage(437);
  EXPECT_EQ(Latin1Of("Zo\x89 M\x81ller, J\x94rg"), "Zo\xEB M\xFCller, J\xF6rg");
}

TEST(GatewayTextTest, KindsOfDocuments) {
  struct Case {
    std::string bytes;
    DocumentKind kind;
  };
  const std::vector<Case> cases = {
      {"", DocumentKind::kEmpty},
      {"\x1A", DocumentKind::kEmpty},
      {" \r\n\f\t\r\n\x1A", DocumentKind::kEmpty},
      {"\xFF \xFF\r\n", DocumentKind::kEmpty},  // the code pages' no-break space
      {"\x1B@\x1B" "E\r\n\x1B" "F", DocumentKind::kEmpty},
      {"\x07 bullet", DocumentKind::kText},
      {"\x1B" "Ebold", DocumentKind::kText},
      {"graphics \x1BK\x02\x00\x00\x00 and text"s, DocumentKind::kText},
      {"%!PS-Adobe-3.0\n", DocumentKind::kPostScript},
      {"%PDF-1.4\n", DocumentKind::kPdf},
      {std::string("II*\0", 4), DocumentKind::kTiff},
      {std::string("a\0b", 3), DocumentKind::kOther},
      {std::string("\x7f" "ELF\x02\x01\x01\0", 8), DocumentKind::kOther},
      {"\x89PNG\r\n\x1a\n", DocumentKind::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(KindOf(c.bytes)), static_cast<int>(c.kind)) << "[" << c.bytes << "]";
  }
}

// --- against HylaFAX ------------------------------------------------------------------------

class GatewayRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE(HylaFax::Missing().empty(), HylaFax::Missing());
    std::string why;
    ASSERT_TRUE(hylafax.Up(why)) << why;
    char tmpl[] = "/tmp/norvo-gwrun-XXXXXX";
    root = mkdtemp(tmpl);
  }
  void TearDown() override {
    if (!root.empty()) fs::remove_all(root);
  }
  std::string MakeDir(const std::string& name) const {
    const std::string d = root + "/" + name;
    fs::create_directories(d);
    return d;
  }
  // A job FDn in `d` with the document `copy` (none: a cover page only job).
  static void AddJob(const std::string& d, int n, const std::map<std::string, std::string>& set,
                     const std::string* copy) {
    const std::string tx = d + "/FD" + std::to_string(n) + ".TX";
    if (copy) {
      WriteAll(tx, JobFile(d, n, set));
      WriteAll(d + "/FD" + std::to_string(n) + ".CPY", *copy);
    } else {
      WriteAll(tx, JobFile(d, n, set, {"#ORIGINAL"}));
    }
  }
  static void QueueOf(const std::string& d, const std::vector<int>& jobs) {
    std::vector<std::string> lines;
    for (int n : jobs) lines.push_back(L("QN" + d + "/FD" + std::to_string(n) + ".TX"));
    lines.push_back("\x1a");
    WriteAll(d + "/norvoq.dat", Crlf(lines));
  }
  static std::string Job(const std::string& d, int n) {
    return ReadAll(d + "/FD" + std::to_string(n) + ".TX");
  }
  int Once(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {NORVO_GATEWAY_BIN, "--once", "--hylafax", hylafax.Address()};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, log, env);
  }
  // The PostScript files of a HylaFAX job, in order (a cover page first).
  std::vector<std::string> Documents(const std::string& id) const {
    std::vector<std::string> docs;
    const Record r = hylafax.Job(id);
    if (!r.count("postscript")) return docs;
    for (const auto& l : Lines(r.at("postscript"))) {
      docs.push_back(hylafax.spool + "/" + l.substr(l.rfind(':') + 1));
    }
    return docs;
  }
  // The text Ghostscript reads on a PostScript page, in UTF-8 (the ISO Latin-1 fonts print
  // "-" as a minus sign: read back as "-").
  static std::string Rendered(const std::string& ps) {
    std::string text;
    RunProgram({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=txtwrite",
                "-sOutputFile=-", ps},
               text);
    for (std::size_t at; (at = text.find("\xE2\x88\x92")) != std::string::npos;) {
      text.replace(at, 3, "-");
    }
    return text;
  }

  HylaFax hylafax;
  std::string root, log;
};

// The cover page's fields reach HylaFAX's cover program and job file in ISO 8859-1, from
// either code page: Ghostscript reads the accented names on the rendered page.
TEST_F(GatewayRunTest, CoverPageFieldsPrintWithTheirAccents) {
  NORVO_REQUIRE_PROGRAM("gs");
  const std::map<std::string, std::string> cover = {
      {"#CP", "Y"},
      {"#RECIP_NAME", "Zo\x89 M\x81ller"},
      {"#RECIP_COMP", "Caf\x82 \x9Anal GmbH"},
      {"#SENDER", "J\x94rg Sender"},
      {"#ADDRESS1", "Hauptstra\xE1" "e 1"},
      {"#ADDRESS2", "K\x94ln"},
      {"#REF", "Gr\x94\xE1" "e 42"},
      {"#COMMENT2", "Sch\x94ne Gr\x81\xE1" "e"},
      {"#COMMENT5", "\xB5lvaro"},
  };
  for (const int cp : {437, 850}) {
    const std::string d = MakeDir("cp" + std::to_string(cp));
    const std::string text = "Dear Zo\x89,\r\n\x1a";
    AddJob(d, 1, cover, &text);    // a cover page before the document: sendfax makes it
    AddJob(d, 2, cover, nullptr);  // the cover page alone: the gateway runs faxcover
    QueueOf(d, {1, 2});
    ASSERT_EQ(Once({d}, {"NORVOCP=" + std::to_string(cp)}), 0) << log;
    const std::string alvaro = cp == 850 ? "\xC3\x81lvaro" : "+lvaro";  // 0xB5: Á or ╡
    for (int n : {1, 2}) {
      const std::string id = Value(Job(d, n), "#HYLAFAX");
      ASSERT_FALSE(id.empty()) << cp << " " << n << "\n" << log;
      const auto docs = Documents(id);
      ASSERT_FALSE(docs.empty()) << cp << " " << n;
      const std::string page = Rendered(docs[0]);
      for (const std::string& want :
           {std::string("Zo\xC3\xAB M\xC3\xBCller"), std::string("Caf\xC3\xA9 \xC3\x9Cnal GmbH"),
            std::string("J\xC3\xB6rg Sender"),
            std::string("Gr\xC3\xB6\xC3\x9F" "e 42"), std::string("Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F" "e"),
            alvaro}) {
        EXPECT_NE(page.find(want), std::string::npos)
            << "code page " << cp << ", job " << n << ": " << want << " not on\n" << page;
      }
      // The template defines the sender's address without printing it.
      EXPECT_NE(ReadAll(docs[0]).find("(Hauptstra\xDF" "e 1, K\xF6ln)"), std::string::npos) << cp;
      // HylaFAX's job record keeps the letters too.
      const Record r = hylafax.Job(id);
      if (n == 1) {
        EXPECT_EQ(r.at("sender"), "J\xF6rg Sender") << cp;
        EXPECT_EQ(r.at("regarding"), "Gr\xF6\xDF" "e 42") << cp;
      }
    }
  }
}

// DOS text with glyphs below 32, box drawing and Greek is faxed, and so is a printer's text
// with its control codes, which do not print; an empty document fails at once.
TEST_F(GatewayRunTest, DosTextIsFaxedReadablyAndEmptyDocumentsAreRefused) {
  NORVO_REQUIRE_PROGRAM("gs");
  const std::string d = MakeDir("docs");
  const std::string glyphs =
      "\x07 Bullet item\r\n\x10 next \x11\r\n\xDA\xC4\xC4\xBF\r\n\xB3" "ab\xB3\r\n\xC0\xC4\xC4\xD9\r\n"
      "\xC9\xCD\xCD\xBB\r\n\xE0 \xE3 \xE4 \xEA\r\nGr\x81\xE1" "e\r\n\x1a";
  const std::string printer =
      "\x1B@\x1B" "E\x1B&l0O\x1B(s0p12h10VBold\x1B" "F heading\r\n"
      "\x1B*b3W\x00\x1A\x01" "after the raster \x1B[1mand ANSI\x1B[0m\r\n\x0F" "condensed\x12\r\n\x1a"s;
  const std::string empty, blank = "\r\n\f   \r\n\x1a", codesOnly = "\x1B@\x1B" "E\r\n";
  AddJob(d, 1, {}, &glyphs);
  AddJob(d, 2, {}, &printer);
  AddJob(d, 3, {}, &empty);
  AddJob(d, 4, {}, &blank);
  AddJob(d, 5, {}, &codesOnly);
  QueueOf(d, {1, 2, 3, 4, 5});
  ASSERT_EQ(Once({d}), 0) << log;
  const std::string queue = ReadAll(d + "/norvoq.dat");
  for (int n : {3, 4, 5}) {
    EXPECT_NE(queue.find(L("HE" + d + "/FD" + std::to_string(n) + ".TX")), std::string::npos)
        << n << "\n" << queue;
    EXPECT_EQ(Value(Job(d, n), "#STATUS"), "Failed: the document is empty") << n;
    EXPECT_TRUE(hylafax.Tagged(d + "/FD" + std::to_string(n) + ".TX").empty()) << n;
  }
  struct Want {
    int job;
    std::vector<std::string> present, absent;
  };
  const std::vector<Want> wants = {
      {1,
       {"* Bullet item", "> next <", "+--+", "|ab|", "+==+", "alpha pi Sigma Omega",
        "Gr\xC3\xBC\xC3\x9F" "e"},
       {"?"}},
      {2, {"Bold heading", "after the raster and ANSI", "condensed"},
       {"&l0O", "12h", "[1m", "[0m", "@", "*"}},
  };
  for (const Want& w : wants) {
    const std::string id = Value(Job(d, w.job), "#HYLAFAX");
    ASSERT_FALSE(id.empty()) << w.job << " " << Value(Job(d, w.job), "#STATUS") << "\n" << log;
    const auto docs = Documents(id);
    ASSERT_EQ(docs.size(), 1u) << w.job;
    const std::string page = Rendered(docs[0]);
    for (const auto& p : w.present) EXPECT_NE(page.find(p), std::string::npos) << p << " in\n" << page;
    for (const auto& a : w.absent) EXPECT_EQ(page.find(a), std::string::npos) << a << " in\n" << page;
  }
  ExpectLogNamesDirectories(log, {d});
}

// The password for hfaxd comes from a file only its owner may open; the gateway, sendfax and
// faxrm all log in with it, sendfax and faxrm as the directory's user (here one named with
// the directory, whom hfaxd asks for the password as it asks every user of this host).
// Without it nothing is sent, and no empty password either.
TEST_F(GatewayRunTest, HfaxdPasswordFromAPrivateFile) {
  // "norvo-secret", as crypt(3) keeps it.
  const std::string hash =
      "$6$norvo$Mq3kKlkm54vMgeh/XEC6a/NTZvHIwea2Tx8ZTaSl9uXVCDbTTfCjq4aB8uqz2eQwYH1PjfGzmoh2hDewHmP3p.";
  WriteAll(hylafax.spool + "/etc/hosts.hfaxd", "localhost:21:" + hash + ":\n127.0.0.1:21:" + hash + ":\n");
  const std::string d = MakeDir("pw"), ann = MakeDir("pwann");
  const std::string text = "hello\r\n";
  for (const std::string& dir : {d, ann}) {
    AddJob(dir, 1, {}, &text);
    QueueOf(dir, {1});
  }
  const std::string right = root + "/right", wrong = root + "/wrong";
  WriteAll(right, "norvo-secret\n");
  WriteAll(wrong, "guess\n");
  chmod(right.c_str(), 0600);
  chmod(wrong.c_str(), 0600);

  EXPECT_EQ(Once({d, ann + "=ann"}), 1) << log;
  EXPECT_NE(log.find("asks for the password"), std::string::npos) << log;
  EXPECT_EQ(Once({"--password-file", wrong, d, ann + "=ann"}), 1) << log;
  EXPECT_NE(log.find("HylaFAX not reachable"), std::string::npos) << log;
  for (const std::string& dir : {d, ann}) {
    EXPECT_TRUE(hylafax.Tagged(dir + "/FD1.TX").empty()) << dir;
    EXPECT_EQ(Value(Job(dir, 1), "#HYLAFAX"), "") << dir;
  }

  ASSERT_EQ(Once({"--password-file", right, d, ann + "=ann"}), 0) << log;
  std::map<std::string, std::string> ids;
  for (const std::string& dir : {d, ann}) {
    ids[dir] = Value(Job(dir, 1), "#HYLAFAX");
    ASSERT_FALSE(ids[dir].empty()) << dir << "\n" << log;
    EXPECT_EQ(hylafax.Tagged(dir + "/FD1.TX").size(), 1u) << dir;
  }
  EXPECT_EQ(hylafax.Job(ids[ann])["owner"], "ann") << log;
  // Withdrawn: faxrm logs in with it too.
  for (const std::string& dir : {d, ann}) {
    WriteAll(dir + "/norvoq.dat", Crlf({L("QD" + dir + "/FD1.TX"), "\x1a"}));
  }
  ASSERT_EQ(Once({"--password-file", right, d, ann + "=ann"}), 0) << log;
  for (const std::string& dir : {d, ann}) {
    EXPECT_EQ(Value(Job(dir, 1), "#STATUS"), "Deleted") << dir << "\n" << log;
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(hylafax.spool + "/sendq/q" + ids[dir]); }, 3000))
        << dir;
  }
  ExpectLogNamesDirectories(log, {d, ann});
}

// What a HylaFAX program says when it fails becomes one log line that names the job.
TEST_F(GatewayRunTest, AProgramsFailureIsOneLogLine) {
  const std::string bin = MakeDir("bin");
  WriteAll(bin + "/sendfax", "#!/bin/sh\nprintf 'first problem\\r\\n\\n\\n  second line\\n\\n'\nexit 1\n");
  chmod((bin + "/sendfax").c_str(), 0755);
  const std::string d = MakeDir("fails");
  const std::string text = "hello\r\n";
  AddJob(d, 1, {}, &text);
  QueueOf(d, {1});
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  const int rc = Once({d});
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(rc, 0) << log;
  // sendfax refused the job (no 4xx reply, HylaFAX was reached): the first of its refusals.
  EXPECT_NE(log.find("norvo-gateway: " + d + "/FD1.TX: HylaFAX refused the job (1 of 5), tried "
                     "again in the next pass: first problem; second line\n"),
            std::string::npos)
      << log;
  ExpectLogNamesDirectories(log, {d});
}

// A directory missing at the start, or gone later, does not stop the others: it is looked
// for and served once it is there.
TEST_F(GatewayRunTest, AMissingDirectoryIsWaitedFor) {
  const std::string here = MakeDir("here"), later = root + "/later";
  const std::string text = "hello\r\n";
  AddJob(here, 1, {}, &text);
  QueueOf(here, {1});
  // --once: the other directory is served, and the exit status tells.
  EXPECT_EQ(Once({later, here}), 1) << log;
  EXPECT_NE(log.find(later + ": no such user directory"), std::string::npos) << log;
  EXPECT_EQ(hylafax.Tagged(here + "/FD1.TX").size(), 1u) << log;

  const std::string logFile = root + "/watch.log";
  const pid_t pid = Start({NORVO_GATEWAY_BIN, "--hylafax", hylafax.Address(), "--rescan", "600000",
                           "--poll", "100", later, here},
                          logFile);
  ASSERT_TRUE(WaitFor([&] { return ReadAll(logFile).find("watching 2") != std::string::npos; },
                      5000))
      << ReadAll(logFile);
  // Made as an administrator would: the folder, then its files, then the client's signal
  // (the gateway may look in between).
  fs::create_directories(later);
  AddJob(later, 2, {}, &text);
  QueueOf(later, {2});
  WriteAll(later + "/norvoq.wrk", "work");
  EXPECT_TRUE(WaitFor([&] { return !hylafax.Tagged(later + "/FD2.TX").empty(); }, 3000))
      << ReadAll(logFile);
  // Gone, and back.
  fs::remove_all(later);
  ASSERT_TRUE(WaitFor([&] { return ReadAll(logFile).find("is gone") != std::string::npos; }, 3000))
      << ReadAll(logFile);
  fs::create_directories(later);
  AddJob(later, 3, {}, &text);
  QueueOf(later, {3});
  WriteAll(later + "/norvoq.wrk", "work");
  EXPECT_TRUE(WaitFor([&] { return !hylafax.Tagged(later + "/FD3.TX").empty(); }, 3000))
      << ReadAll(logFile);
  // Still watched by its file events: a client's signal is answered.
  AddJob(later, 4, {}, &text);
  QueueOf(later, {3, 4});
  WriteAll(later + "/norvoq.wrk", "work");
  EXPECT_TRUE(WaitFor([&] { return !hylafax.Tagged(later + "/FD4.TX").empty(); }, 3000))
      << ReadAll(logFile);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ExpectLogNamesDirectories(ReadAll(logFile), {later, here});
}

// Watching directories that clients have used (each holds its work file) costs no CPU.
TEST_F(GatewayRunTest, IdleMeansAsleepWithUsedDirectories) {
  std::vector<std::string> args = {NORVO_GATEWAY_BIN, "--hylafax", hylafax.Address(), "--rescan",
                                   "600000"};
  std::vector<std::string> dirs;
  for (int i = 0; i < 3; ++i) {
    const std::string d = MakeDir("used" + std::to_string(i));
    WriteAll(d + "/norvoq.dat", Crlf({L("HS" + d + "/FD1.TX"), "\x1a"}));
    WriteAll(d + "/norvoq.wrk", i == 0 ? "work" : "idle");
    args.push_back(d);
    dirs.push_back(d);
  }
  const std::string logFile = root + "/idle.log";
  const pid_t pid = Start(args, logFile);
  ASSERT_TRUE(WaitFor([&] { return ReadAll(logFile).find("watching 3") != std::string::npos; },
                      5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the first round is done
  const long start = CpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const long idle = CpuTicks(pid) - start;
  std::printf("idle over 10 s with 3 used directories: %ld CPU ticks\n", idle);
  EXPECT_EQ(idle, 0) << "CPU ticks while idle";
  EXPECT_EQ(ReadAll(dirs[0] + "/norvoq.wrk"), "idle");
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// --- the program, without HylaFAX -----------------------------------------------------------

TEST(GatewayOptionsTest, HelpVersionAndThePasswordFilesMode) {
  std::string out;
  EXPECT_EQ(RunProgram({NORVO_GATEWAY_BIN, "--help"}, out), 0) << out;
  for (const char* option : {"usage: norvo-gateway", "--once", "--hylafax", "--password-file",
                             "--poll-always", "--version"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option << "\n" << out;
  }
  EXPECT_EQ(RunProgram({NORVO_GATEWAY_BIN, "--version"}, out), 0);
  EXPECT_EQ(out.rfind("norvo-gateway ", 0), 0u) << out;
  EXPECT_NE(out.find_first_of("0123456789"), std::string::npos) << out;

  char tmpl[] = "/tmp/norvo-gwpw-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string file = dir + "/password";
  struct Case {
    mode_t mode;
    std::string content;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {0600, "secret\n", true}, {0400, "secret", true},     {0644, "secret\n", false},
      {0640, "secret\n", false}, {0604, "secret\n", false}, {0620, "secret\n", false},
      {0600, "\n", false},
  };
  for (const Case& c : cases) {
    WriteAll(file, c.content);
    chmod(file.c_str(), c.mode);
    // A usable file lets the (empty) directory be served, a refused one is a usage error
    // before any directory is served.
    const int rc = RunProgram({NORVO_GATEWAY_BIN, "--once", "--hylafax", "127.0.0.1:1",
                               "--password-file", file, dir},
                              out);
    EXPECT_EQ(rc, c.accepted ? 0 : 2) << std::oct << c.mode << "\n" << out;
    if (!c.accepted && c.content != "\n") {
      EXPECT_NE(out.find("the password file " + file + " is open to others"), std::string::npos)
          << out;
    }
  }
  EXPECT_EQ(RunProgram({NORVO_GATEWAY_BIN, "--once", "--password-file", dir + "/none", dir}, out), 2);
  EXPECT_NE(out.find("cannot open the password file"), std::string::npos) << out;
  fs::remove_all(dir);
}

// HylaFAX out of reach: said once per pass, in a line that names a directory; --once fails.
TEST(GatewayOptionsTest, UnreachableHylafaxIsSaidOncePerPass) {
  char tmpl[] = "/tmp/norvo-gwlog-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  std::vector<std::string> args = {NORVO_GATEWAY_BIN, "--once", "--hylafax", "127.0.0.1:1"};
  std::vector<std::string> dirs;
  for (int i = 0; i < 3; ++i) {
    const std::string d = root + "/u" + std::to_string(i);
    fs::create_directory(d);
    WriteAll(d + "/FD1.TX", JobFile(d, 1, {}));
    WriteAll(d + "/FD1.CPY", "hello\r\n");
    WriteAll(d + "/norvoq.dat", Crlf({L("QN" + d + "/FD1.TX"), "\x1a"}));
    args.push_back(d);
    dirs.push_back(d);
  }
  std::string log;
  EXPECT_EQ(RunProgram(args, log), 1) << log;
  std::size_t said = 0;
  for (std::size_t at = 0; (at = log.find("HylaFAX not reachable", at)) != std::string::npos; ++at) {
    ++said;
  }
  EXPECT_EQ(said, 1u) << log;
  ExpectLogNamesDirectories(log, dirs);
  for (const auto& d : dirs) EXPECT_EQ(ReadAll(d + "/locked.lck"), "D") << d;
  fs::remove_all(root);
}

// hfaxd's port is chosen with the port below it free, which hfaxd binds for data.
TEST(GatewayFixtureTest, HfaxdPortLeavesTheDataPortFree) {
  // A listener on some port: the port above it is no choice for hfaxd.
  const int held = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  int port = 0;
  for (int i = 0; i < 50 && port == 0; ++i) {
    const int p = FreePort();
    a.sin_port = htons(static_cast<uint16_t>(p));
    if (p < 65535 && Bindable(p + 1) && bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      port = p;
    }
  }
  ASSERT_NE(port, 0);
  ASSERT_EQ(listen(held, 1), 0);
  int calls = 0;
  const int chosen = HfaxdPort([&] { return ++calls == 1 ? port + 1 : FreePort(); });
  EXPECT_NE(chosen, port + 1);
  EXPECT_GT(calls, 1);
  EXPECT_TRUE(Bindable(chosen) && Bindable(chosen - 1)) << chosen;
  close(held);
}

}  // namespace
}  // namespace gateway
